#include <string>
#include <vector>

#include "entry.h"

int main(int argc, char** argv) {
  return velmora::entry::run(std::vector<std::string>(argv, argv + argc));
}
