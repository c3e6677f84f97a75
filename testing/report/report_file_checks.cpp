#include "report_file_checks.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

extern char** environ;

namespace report_files {

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

Ran run(const std::vector<std::string>& args, const fs::path& folder) {
  const fs::path out = folder / "run.out";
  const fs::path err = folder / "run.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  Ran ran;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  ran.out = read_file(out);
  ran.err = read_file(err);
  return ran;
}

Ran checks(const std::vector<std::string>& args, const fs::path& folder) {
  std::vector<std::string> all = {"/usr/bin/python3", VELMORA_REPORT_CHECKS};
  all.insert(all.end(), args.begin(), args.end());
  return run(all, folder);
}

Ran validate_junit(const fs::path& junit, const fs::path& folder) {
  return run({"/usr/bin/xmllint", "--noout", "--schema", VELMORA_JUNIT_XSD, junit.string()},
             folder);
}

Ran load_page(const fs::path& page, const fs::path& folder) {
  return run(
      {"/usr/bin/timeout", "120", "/usr/bin/chromium", "--headless", "--no-sandbox",
       "--disable-gpu", "--disable-background-networking", "--disable-component-update",
       "--disable-sync", "--no-first-run", "--user-data-dir=" + (folder / "profile").string(),
       "--log-net-log=" + (folder / "net.json").string(), "--enable-logging=stderr", "--v=0",
       "--window-size=1200,1400", "--screenshot=" + (folder / "shot.png").string(),
       "file://" + page.string()},
      folder);
}

}  // namespace report_files
