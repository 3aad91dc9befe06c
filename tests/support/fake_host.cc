#include "support/fake_host.h"

#include "host/ascii.h"
#include "host/posix_host.h"
#include "services/exit.h"

namespace quelm::testing {

void MemoryTerminal::present(const Frame& frame) {
  frames.push_back(frame);
  texts.push_back(frame_to_text(frame));
}

int ScriptedKeyboard::read_key() {
  ++reads;
  if (keys.empty()) return 13;
  const int key = keys.front();
  keys.pop_front();
  return key;
}

std::optional<int> RecordingProcessRunner::run(const ProcessSpec& spec) {
  ran.push_back(spec);
  if (action) return action(spec);
  return exit_code;
}

WatchedStorage::WatchedStorage() : real_(make_posix_storage()) {}

bool WatchedStorage::watch(const std::string& operation, const std::string& path) {
  log.push_back(operation + " " + path);
  return !(fail && fail(operation, path));
}

bool WatchedStorage::make_dir(const std::string& path) {
  return watch("make_dir", path) && real_->make_dir(path);
}
bool WatchedStorage::rename(const std::string& from, const std::string& to) {
  return watch("rename", to) && real_->rename(from, to);
}
NewName WatchedStorage::rename_new(const std::string& from, const std::string& to) {
  return watch("rename", to) ? real_->rename_new(from, to) : NewName::failed;
}
bool WatchedStorage::remove(const std::string& path) {
  return watch("remove", path) && real_->remove(path);
}
bool WatchedStorage::remove_tree(const std::string& path) {
  return watch("remove_tree", path) && real_->remove_tree(path);
}
bool WatchedStorage::write_file(const std::string& path, std::string_view data) {
  return watch("write_file", path) && real_->write_file(path, data);
}
bool WatchedStorage::copy_file(const std::string& from, const std::string& to) {
  return watch("copy_file", to) && real_->copy_file(from, to);
}
bool WatchedStorage::sync(const std::string& path) {
  return watch("sync", path) && real_->sync(path);
}
bool WatchedStorage::sync_file_system(const std::string& path) {
  return watch("sync_file_system", path) && real_->sync_file_system(path);
}
bool WatchedStorage::write_later_than(const std::string& probe, int64_t time_ns) {
  return watch("write_later_than", probe) && real_->write_later_than(probe, time_ns);
}

std::optional<std::string> FakeEnvironment::get(std::string_view name) const {
  auto exact = variables.find(std::string(name));
  if (exact != variables.end()) return exact->second;
  for (const auto& [key, value] : variables) {
    if (same_name_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

Host FakeHost::host() {
  Host h;
  h.terminal = &terminal;
  h.keyboard = &keyboard;
  h.clock = &clock;
  h.disk = &disk;
  h.probes = &probes;
  h.processes = &processes;
  h.environment = &environment;
  h.end_requests = &end_requests;
  h.storage = &storage;
  return h;
}

std::unique_ptr<System> FakeHost::make_system(const Edition& edition) {
  return std::make_unique<System>(host(), edition);
}

bool ends_program(const std::function<void()>& body) {
  try {
    body();
  } catch (const ProgramExit&) {
    return true;
  }
  return false;
}

std::string row_text(const Frame& frame, int row) {
  std::string out;
  for (int column = 1; column <= Frame::kColumns; ++column) {
    out += cp437_to_utf8(frame.at(row, column).ch);
  }
  return out;
}

}  // namespace quelm::testing
