#include "shell/log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <mutex>

#include "shell/log_file.hpp"

namespace fs = std::filesystem;

namespace lumarch {

namespace {

// Level names as the log shows them: INFO, WARNING, ERROR.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    const char* name = "INFO";
    switch (msg.level) {
      case spdlog::level::trace: name = "TRACE"; break;
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::warn: name = "WARNING"; break;
      case spdlog::level::err: name = "ERROR"; break;
      case spdlog::level::critical: name = "CRITICAL"; break;
      default: break;
    }
    dest.append(name, name + std::char_traits<char>::length(name));
  }
  std::unique_ptr<spdlog::custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

std::unique_ptr<spdlog::formatter> line_format() {
  auto f = std::make_unique<spdlog::pattern_formatter>();
  f->add_flag<LevelFlag>('*').set_pattern("%*:%n:%v");
  return f;
}

// A size-rotated file: "duskline.log", then "duskline.log.1" and "duskline.log.2".
class RotatingFile final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  RotatingFile(fs::path path, std::size_t max_size, int keep)
      : path_(std::move(path)), max_(max_size), keep_(keep) {
    open();
  }
  ~RotatingFile() override {
    if (file_) std::fclose(file_);
  }
  bool ok() const { return file_ != nullptr; }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    if (size_ + line.size() >= max_ && size_ > 0) rotate();
    if (!file_) return;
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
    size_ += line.size();
  }
  void flush_() override {
    if (file_) std::fflush(file_);
  }

 private:
  void open() {
    size_ = 0;
    file_ = open_log_file(path_, size_);
  }
  void rotate() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    std::error_code ec;
    auto generation = [&](int i) {
      fs::path p = path_;
      p += ".";
      p += std::to_string(i);
      return p;
    };
    fs::remove(generation(keep_), ec);
    for (int i = keep_ - 1; i >= 1; --i) fs::rename(generation(i), generation(i + 1), ec);
    fs::rename(path_, generation(1), ec);
    open();
  }

  fs::path path_;
  std::size_t max_;
  int keep_;
  std::FILE* file_ = nullptr;
  std::size_t size_ = 0;
};

std::shared_ptr<spdlog::sinks::sink> stderr_sink() {
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  sink->set_formatter(line_format());
  sink->set_level(spdlog::level::warn);
  return sink;
}

std::shared_ptr<spdlog::logger> named(const char* name) {
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, stderr_sink());
  logger->set_level(spdlog::level::info);
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace

std::shared_ptr<spdlog::logger> app_log() {
  return named("duskline.app");
}
std::shared_ptr<spdlog::logger> audio_log() {
  return named("duskline.audio");
}

bool setup_log(const std::optional<fs::path>& folder) {
  std::shared_ptr<spdlog::sinks::sink> sink;
  if (folder) {
    std::error_code ec;
    fs::create_directories(*folder, ec);
    auto file = std::make_shared<RotatingFile>(*folder / "duskline.log", 512000, 2);
    if (!ec && file->ok()) {
      file->set_formatter(line_format());
      file->set_level(spdlog::level::info);
      sink = file;
    }
  }
  const bool to_file = sink != nullptr;
  if (!sink) sink = stderr_sink();
  for (auto logger : {app_log(), audio_log()}) {
    logger->sinks().clear();
    logger->sinks().push_back(sink);
  }
  return to_file;
}

}  // namespace lumarch
