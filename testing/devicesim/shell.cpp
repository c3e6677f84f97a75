/*
 * Runs a shell command line against a DeviceState. The line is parsed into simple commands joined
 * by connectors; the commands of a pipeline run one after another, and each goes through
 * expansion, assignments, redirections and the lookup of its tool. A tool's output is collected in
 * chunks and routed once it has finished: to the caller, the next command, a file or nowhere. One
 * Shell serves one run_shell call, so variables and the last status carry over between the
 * commands of a line but not to the next line.
 */
#include "devicesim/shell.h"

#include <cctype>
#include <map>

#include "devicesim/shell_words.h"
#include "devicesim/tools.h"

namespace devicesim {
namespace {

constexpr const char* kShellName = "/system/bin/sh";
// The line itself runs at depth 0; a substitution met at depth 8 yields empty text instead of
// running, which bounds the recursion.
constexpr int kMaxDepth = 8;  // command substitutions within substitutions

// Where one output descriptor goes.
struct Sink {
  // Pipe feeds the next command of the pipeline. Closed, which a duplication from a negative
  // descriptor sets, discards output just as Null does.
  enum class Kind { Stdout, Stderr, Pipe, File, Null, Closed };
  Kind kind = Kind::Stdout;
  std::string path;
};

// Holds the state by reference, so it must not outlive the with_state callback in which run_shell
// creates it.
class Shell {
 public:
  explicit Shell(DeviceState& state) : state_(state) {}

  // The whole line is parsed first, so a syntax error anywhere means that none of it runs. The
  // expansion of substitutions calls this again, one level deeper and with an output of its own.
  int run(std::string_view line, const std::string& input, std::vector<OutputChunk>& output,
          int depth) {
    auto parsed = parse_command_line(line);
    if (!parsed) {
      emit(output, kStderr, std::string(kShellName) + ": " + parsed.error() + "\n");
      return status_ = 1;
    }
    const auto& commands = *parsed;
    bool skip = false;
    for (std::size_t i = 0; i < commands.size();) {
      std::size_t j = i;
      while (j + 1 < commands.size() && commands[j].link == Connector::Pipe) ++j;
      if (!skip) status_ = run_pipeline(commands, i, j, input, output, depth);
      const Connector link = commands[j].link;
      // A skipped pipeline leaves status_ alone, so the next connector judges the last status that
      // was set. In "false && echo no || echo yes", the 1 from false skips the first echo and,
      // still 1 at "||", lets the second run.
      skip = (link == Connector::And && status_ != 0) || (link == Connector::Or && status_ == 0);
      i = j + 1;
    }
    return status_;
  }

 private:
  // Text for the same stream as the last chunk is joined to it, so a new chunk starts only where
  // the stream changes.
  static void emit(std::vector<OutputChunk>& output, int stream, std::string_view text) {
    if (text.empty()) return;
    if (!output.empty() && output.back().stream == stream)
      output.back().data += text;
    else
      output.push_back({stream, std::string(text)});
  }

  // Each command runs to its end before the next starts with its complete output as input. Only
  // the first sees the caller's input, and the last one's status is the pipeline's.
  int run_pipeline(const std::vector<ParsedCommand>& commands, std::size_t first, std::size_t last,
                   const std::string& input, std::vector<OutputChunk>& output, int depth) {
    std::string pipe_in = input;
    int status = 0;
    for (std::size_t k = first; k <= last; ++k) {
      std::string pipe_out;
      status = run_simple(commands[k], pipe_in, k < last, pipe_out, output, depth);
      pipe_in = std::move(pipe_out);
    }
    return status;
  }

  std::string variable(const std::string& name) const {
    if (name == "?") return std::to_string(status_);
    if (name == "$") return "4242";
    if (name == "#") return "0";
    if (name == "0") return kShellName;
    auto it = env_.find(name);
    return it == env_.end() ? std::string() : it->second;
  }

  // A substitution runs in this same object and shares its variables and status. Its standard
  // output becomes the text; its standard error goes straight to the outer output, past the
  // redirections of the command being expanded.
  std::vector<std::string> expand(const Word& word, std::vector<OutputChunk>& output, int depth) {
    return expand_word(
        word, [&](const std::string& name) { return variable(name); },
        [&](const std::string& inner) {
          std::vector<OutputChunk> captured;
          if (depth < kMaxDepth) run(inner, "", captured, depth + 1);
          std::string text;
          for (auto& chunk : captured) {
            if (chunk.stream == kStdout)
              text += chunk.data;
            else
              emit(output, chunk.stream, chunk.data);
          }
          return text;
        });
  }

  // Opens a redirection target as the shell would; false after printing the shell's complaint.
  bool open_target(const std::string& target, bool truncate, std::vector<OutputChunk>& output,
                   Sink& sink) {
    if (target == "/dev/null") {
      sink.kind = Sink::Kind::Null;
      return true;
    }
    const std::string path = normalise_path(target);
    auto it = state_.files.find(path);
    const auto slash = path.rfind('/');
    // For "/f" the slash is at index 0 and substr would give an empty parent, so the root is named
    // explicitly.
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    auto dir = state_.files.find(parent);
    std::string reason;
    if (it != state_.files.end() && it->second.directory)
      reason = "Is a directory";
    else if (dir == state_.files.end())
      reason = "No such file or directory";
    else if (!DeviceState::writable(path))
      reason = "Permission denied";
    if (!reason.empty()) {
      emit(output, kStderr,
           std::string(kShellName) + ": can't create " + target + ": " + reason + "\n");
      return false;
    }
    FileEntry& file = state_.files[path];
    if (truncate || it == state_.files.end()) file.bytes.clear();
    // `it` was looked up before the entry was created, so end() means a new file. An existing file
    // keeps its mode, and with ">>" its bytes too.
    if (it == state_.files.end()) file.mode = 0660;
    sink.kind = Sink::Kind::File;
    sink.path = path;
    return true;
  }

  // A redirection that fails returns 1 before the command is logged or its tool looked up.
  int run_simple(const ParsedCommand& command, const std::string& input, bool piped,
                 std::string& pipe_out, std::vector<OutputChunk>& output, int depth) {
    std::vector<std::string> argv;
    for (const Word& word : command.words) {
      auto fields = expand(word, output, depth);
      argv.insert(argv.end(), fields.begin(), fields.end());
    }
    // Leading NAME=value words are assignments.
    std::size_t first = 0;
    for (; first < argv.size(); ++first) {
      const auto eq = argv[first].find('=');
      // The first field that is not NAME=value ends the assignments, so an "a=b" after the command
      // name stays an argument.
      if (eq == std::string::npos || eq == 0) break;
      bool name = true;
      for (std::size_t i = 0; i < eq; ++i)
        name = name &&
               (std::isalnum(static_cast<unsigned char>(argv[first][i])) || argv[first][i] == '_');
      if (!name || std::isdigit(static_cast<unsigned char>(argv[first][0]))) break;
      env_[argv[first].substr(0, eq)] = argv[first].substr(eq + 1);
    }
    argv.erase(argv.begin(), argv.begin() + static_cast<std::ptrdiff_t>(first));

    Sink sinks[3];
    sinks[1].kind = piped ? Sink::Kind::Pipe : Sink::Kind::Stdout;
    sinks[2].kind = Sink::Kind::Stderr;
    std::string stdin_bytes = input;
    // Redirections apply from left to right, and a duplication copies the sink as it stands at
    // that moment: "2>&1 >f" sends errors to where output went before f was opened.
    for (const Redirection& r : command.redirections) {
      if (r.fd < 0 || r.fd > 2) continue;  // the tools only use 0, 1 and 2
      if (r.kind == Redirection::Kind::Duplicate) {
        if (r.to_fd < 0)
          sinks[r.fd].kind = Sink::Kind::Closed;
        else if (r.to_fd <= 2)
          sinks[r.fd] = sinks[r.to_fd];
        continue;
      }
      auto targets = expand(r.target, output, depth);
      if (targets.size() != 1) {
        emit(output, kStderr, std::string(kShellName) + ": ambiguous redirect\n");
        return 1;
      }
      if (r.kind == Redirection::Kind::Read) {
        auto it = state_.files.find(normalise_path(targets[0]));
        if (it == state_.files.end() || it->second.directory) {
          emit(output, kStderr,
               std::string(kShellName) + ": can't open " + targets[0] +
                   ": No such file or directory\n");
          return 1;
        }
        // The bytes are copied now, so a later ">" on the same file cannot empty this input.
        stdin_bytes = it->second.bytes;
        continue;
      }
      if (!open_target(targets[0], r.kind == Redirection::Kind::Write, output, sinks[r.fd]))
        return 1;
    }
    // A command made only of assignments and redirections ends here: its files exist by now, but
    // nothing is logged.
    if (argv.empty()) return 0;

    // Logged before the lookup, so unknown commands appear too. Commands in substitutions come
    // earlier in the log, because they ran while the words were expanded.
    state_.commands.push_back(argv);
    ToolContext ctx{state_, argv, stdin_bytes, {}};
    int status;
    if (Tool tool = find_tool(argv[0])) {
      status = tool(ctx);
    } else {
      ctx.err(std::string(kShellName) + ": " + argv[0] + ": inaccessible or not found\n");
      status = 127;
    }
    for (const OutputChunk& chunk : ctx.output) {
      const Sink& sink = sinks[chunk.stream];
      switch (sink.kind) {
        case Sink::Kind::Stdout:
          emit(output, kStdout, chunk.data);
          break;
        case Sink::Kind::Stderr:
          emit(output, kStderr, chunk.data);
          break;
        case Sink::Kind::Pipe:
          pipe_out += chunk.data;
          break;
        case Sink::Kind::File:
          // open_target has already emptied the file for ">", so appending is right for both ">"
          // and ">>".
          state_.files[sink.path].bytes += chunk.data;
          break;
        case Sink::Kind::Null:
        case Sink::Kind::Closed:
          break;
      }
    }
    return status;
  }

  DeviceState& state_;
  std::map<std::string, std::string> env_{
      {"PATH",
       "/product/bin:/apex/com.android.runtime/bin:/apex/com.android.art/bin:"
       "/system_ext/bin:/system/bin:/system/xbin:/odm/bin:/vendor/bin:/vendor/xbin"},
      {"HOME", "/"},
      {"SHELL", kShellName},
      {"HOSTNAME", "localhost"},
      {"USER", "shell"},
      {"TMPDIR", "/data/local/tmp"},
      {"EXTERNAL_STORAGE", "/sdcard"},
      {"IFS", " \t\n"}};
  int status_ = 0;
};

}  // namespace

std::string ShellResult::out() const {
  std::string text;
  for (const auto& c : chunks)
    if (c.stream == kStdout) text += c.data;
  return text;
}

std::string ShellResult::err() const {
  std::string text;
  for (const auto& c : chunks)
    if (c.stream == kStderr) text += c.data;
  return text;
}

std::string ShellResult::merged() const {
  std::string text;
  for (const auto& c : chunks) text += c.data;
  return text;
}

ShellResult run_shell(DeviceModel& device, std::string_view line, std::string input) {
  return device.with_state([&](DeviceState& state) {
    ShellResult result;
    Shell shell(state);
    result.exit_status = shell.run(line, input, result.chunks, 0);
    return result;
  });
}

// Splits the line as the shell would but runs nothing: variables and substitutions expand to empty
// text. A line with more than one command is never taken for a streamed install.
std::optional<std::size_t> streamed_install_size(std::string_view line) {
  auto parsed = parse_command_line(line);
  if (!parsed || parsed->size() != 1) return std::nullopt;
  std::vector<std::string> argv;
  for (const Word& word : parsed->front().words) {
    auto fields = expand_word(
        word, [](const std::string&) { return std::string(); },
        [](const std::string&) { return std::string(); });
    argv.insert(argv.end(), fields.begin(), fields.end());
  }
  std::size_t i = 0;
  if (argv.size() >= 2 && argv[0] == "cmd" && argv[1] == "package")
    i = 2;
  else if (!argv.empty() && argv[0] == "pm")
    i = 1;
  else
    return std::nullopt;
  if (i >= argv.size() || argv[i] != "install") return std::nullopt;
  // The bound keeps argv[k + 1] in range, so a trailing "-S" without a value falls through to
  // nullopt.
  for (std::size_t k = i + 1; k + 1 < argv.size(); ++k) {
    if (argv[k] != "-S") continue;
    std::size_t n = 0;
    const std::string& text = argv[k + 1];
    // Twelve digits give at most 999999999999, which a 64-bit size_t holds without overflow.
    if (text.empty() || text.size() > 12) return std::nullopt;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return n;
  }
  return std::nullopt;
}

}  // namespace devicesim
