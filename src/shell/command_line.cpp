#include "shell/command_line.hpp"

#include <QCommandLineParser>
#include <QFileInfo>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "shell/qt_paths.hpp"

namespace lumarch {

namespace {

QCommandLineOption option(const QString& name, const QString& help, const QString& value = {},
                          bool hidden = false) {
  QCommandLineOption o(name, help, value);
  if (hidden) o.setFlags(QCommandLineOption::HiddenFromHelp);
  return o;
}

bool parse_integer(const std::string& text, long long& out) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, out);
  return ec == std::errc() && end == last && first != last;
}

// Accepts what a user would type for a real number, "nan" and "inf" included:
// the range checks that follow decide whether such values make sense.
bool parse_real(const std::string& text, double& out) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

// The arguments as Qt's parser sees them. On Linux an argument is bytes, and a
// path among them names exactly the file it names, UTF-8 or not: a value that
// is not UTF-8 goes to the parser as a stand-in of its own and comes back as
// its bytes. (Qt's text would turn each stray byte into U+FFFD.)
class ArgumentTexts {
 public:
  QString add(const std::string& argument) {
    // Also text that holds the stand-ins' own mark (U+FDD0), which could be taken for one.
    if (ARGUMENTS_ARE_BYTES && (QString::fromUtf8(argument).toUtf8().toStdString() != argument ||
                                argument.find("\xef\xb7\x90") != std::string::npos)) {
      // "--name=value" keeps its name readable to the parser.
      const std::size_t equals = argument.rfind("--", 0) == 0 ? argument.find('=') : std::string::npos;
      std::string head = equals == std::string::npos ? std::string() : argument.substr(0, equals + 1);
      if (QString::fromUtf8(head).toUtf8().toStdString() != head ||
          head.find("\xef\xb7\x90") != std::string::npos)
        head.clear();  // no option the parser knows: the whole argument stands in
      const QString stand_in = QStringLiteral("\uFDD0%1\uFDD1").arg(raw_.size());
      raw_.push_back(argument.substr(head.size()));
      return QString::fromUtf8(head) + stand_in;
    }
    return argument_text(argument);
  }
  // The value's own bytes (UTF-8 for anything that was text). A stand-in may
  // sit inside a value: "--render" takes "--x=\xff" whole as its value.
  std::string bytes(const QString& value) const {
    std::string out;
    for (qsizetype i = 0; i < value.size();) {
      const qsizetype end = value.indexOf(QChar(0xFDD1), i);
      if (value[i] == QChar(0xFDD0) && end > i) {
        bool ok = false;
        const std::size_t n = value.mid(i + 1, end - i - 1).toULongLong(&ok);
        if (ok && n < raw_.size()) {
          out += raw_[n];
          i = end + 1;
          continue;
        }
      }
      const qsizetype next = value.indexOf(QChar(0xFDD0), i + 1);
      const qsizetype stop = next < 0 ? value.size() : next;
      out += value.mid(i, stop - i).toStdString();
      i = stop;
    }
    return out;
  }
  // The value as messages show it.
  QString shown(const QString& value) const { return argument_text(bytes(value)); }

 private:
  std::vector<std::string> raw_;
};

}  // namespace

std::optional<std::uint64_t> parse_window_id(const std::string& text) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* first = text.data() + (hex ? 2 : 0);
  const char* last = text.data() + text.size();
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(first, last, value, hex ? 16 : 10);
  if (first == last || ec != std::errc() || end != last || value == 0 || value > 0xFFFFFFFFu) return std::nullopt;
  return value;
}

ParsedCommandLine parse_command_line(const std::vector<std::string>& args) {
  ParsedCommandLine result;
  Options& o = result.options;

  const QString program =
      args.empty() ? QStringLiteral("lumarch") : QFileInfo(argument_text(args.front())).fileName();

  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromUtf8(PROGRAM_DESCRIPTION));
  const QCommandLineOption help({"h", "help"}, "Show this help message and exit");
  const auto version = option("version", "Show the program's version and exit");
  const auto health_file = option("update-health-file", "", "path", true);
  const auto health_token = option("update-health-token", "", "text", true);
  const auto watch = option("watch", "Start a full-screen battle at once");
  const auto windowed = option("windowed", "Start a battle in a window at once");
  const auto resident =
      option("resident", "Start in the background; automatic mode must be enabled in preferences");
  const auto settings = option("settings", "Use an alternate preferences file", "path");
  const auto render = option("render", "Write one frame of a battle to this PNG file and exit", "path");
  const auto width = option("width", "Image width in pixels for --render (default 1920)", "pixels");
  const auto height = option("height", "Image height in pixels for --render (default 1080)", "pixels");
  const auto time = option("time", "Seconds of battle to simulate before drawing (default 14)", "seconds");
  const auto seed = option("seed", "Seed of the rendered battle (default 417)", "integer");
  const auto smoke = option("smoke-seconds", "", "seconds", true);
  const auto uninstall =
      option("uninstall",
             "Remove Lumarch's menu entry, icon and start at log-in, say what was removed, and "
             "exit; the installation folder stays");
  const auto purge = option("purge", "With --uninstall, also remove the preferences folder");
  const auto window_id =
      option("window-id", "Draw the battle in this window of another program (xscreensaver's)", "id");
  const auto root = option("root",
                           "Draw the battle in the window xscreensaver names (XSCREENSAVER_WINDOW), or on "
                           "the screen's root window");
  const auto join = option("xscreensaver",
                           "Add this installation to xscreensaver's display modes (~/.xscreensaver) and exit");
  parser.addOptions({help, version, health_file, health_token, watch, windowed, resident, settings, render,
                     width, height, time, seed, smoke, uninstall, purge, window_id, root, join});

  result.usage = "Usage: " + program.toStdString() + " [options]";
  result.help = parser.helpText().replace("<executable_name>", program).toStdString();

  ArgumentTexts texts;
  QStringList qargs;
  for (const auto& a : args) qargs << texts.add(a);
  if (qargs.isEmpty()) qargs << program;

  if (!parser.parse(qargs)) {
    result.error = parser.errorText().toStdString();
    return result;
  }
  if (!parser.positionalArguments().isEmpty()) {
    result.error =
        "Unexpected argument '" + texts.shown(parser.positionalArguments().front()).toStdString() + "'.";
    return result;
  }

  o.help = parser.isSet(help);
  o.version = parser.isSet(version);
  o.watch = parser.isSet(watch);
  o.windowed = parser.isSet(windowed);
  o.resident = parser.isSet(resident);
  o.uninstall = parser.isSet(uninstall);
  o.purge = parser.isSet(purge);
  o.root = parser.isSet(root);
  o.join_xscreensaver = parser.isSet(join);
  if (o.purge && !o.uninstall) {
    result.error = "--purge works only with --uninstall.";
    return result;
  }
  if (parser.isSet(window_id)) {
    o.window_id = parse_window_id(parser.value(window_id).toStdString());
    if (!o.window_id) {
      result.error = "Invalid window id '" + texts.shown(parser.value(window_id)).toStdString() +
                     "' for option '--window-id' (a number such as 0x60000c or 6291468).";
      return result;
    }
  }
  auto text = [&](const QCommandLineOption& opt, std::optional<std::string>& out) {
    if (parser.isSet(opt)) out = texts.bytes(parser.value(opt));
  };
  text(health_file, o.update_health_file);
  text(health_token, o.update_health_token);
  text(settings, o.settings);
  text(render, o.render);

  auto bad_value = [&](const char* name, const char* kind, const QString& value) {
    result.error = std::string("Invalid ") + kind + " value '" + texts.shown(value).toStdString() +
                   "' for option '--" + name + "'.";
  };
  struct IntOpt {
    const QCommandLineOption& opt;
    const char* name;
    long long& out;
  };
  for (const IntOpt& i : {IntOpt{width, "width", o.width}, IntOpt{height, "height", o.height}}) {
    if (!parser.isSet(i.opt)) continue;
    if (!parse_integer(parser.value(i.opt).toStdString(), i.out)) {
      bad_value(i.name, "integer", parser.value(i.opt));
      return result;
    }
  }
  if (parser.isSet(seed)) {
    long long value = 0;
    if (!parse_integer(parser.value(seed).toStdString(), value)) {
      bad_value("seed", "integer", parser.value(seed));
      return result;
    }
    o.seed = value;
  }
  if (parser.isSet(time) && !parse_real(parser.value(time).toStdString(), o.time)) {
    bad_value("time", "number", parser.value(time));
    return result;
  }
  if (parser.isSet(smoke)) {
    double value = 0;
    if (!parse_real(parser.value(smoke).toStdString(), value)) {
      bad_value("smoke-seconds", "number", parser.value(smoke));
      return result;
    }
    o.smoke_seconds = value;
  }
  return result;
}

}  // namespace lumarch
