#include <string>
#include <vector>

#include "app/entry.h"

int main(int argc, char** argv) {
  return velmora::app::run(std::vector<std::string>(argv, argv + argc));
}
