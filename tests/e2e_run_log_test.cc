// The run log of the real binaries through syslog(3): each run is started in a mount namespace
// of its own whose /dev/log is a datagram socket this test has bound, so the test reads the
// very lines the system logger would get.  Skipped where no mount namespace can be made.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "texts/settings.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;
using testing::RunOptions;
using testing::TempDir;

/// Runs "$@" with a fresh /dev that holds the few devices a run uses and, as /dev/log, the
/// socket at $1; the empty directory $2 shows the host's /dev meanwhile, which stays as it was.
constexpr const char* kPrivateLog = R"(set -e
log=$1; old=$2; shift 2
mount --rbind /dev "$old"
mount -t tmpfs tmpfs /dev
for name in null zero full random urandom tty; do
  touch "/dev/$name"; mount --bind "$old/$name" "/dev/$name"
done
ln -s /proc/self/fd /dev/fd
touch /dev/log; mount --bind "$log" /dev/log
exec "$@")";

class LogSocket {
 public:
  explicit LogSocket(const fs::path& path) : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path.string();
    if (fd_ < 0 || name.size() >= sizeof address.sun_path) return;
    name.copy(address.sun_path, name.size());
    bound_ = bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~LogSocket() {
    if (fd_ >= 0) close(fd_);
  }
  LogSocket(const LogSocket&) = delete;
  LogSocket& operator=(const LogSocket&) = delete;
  bool bound() const { return bound_; }

  /// Every datagram that has come, in order; the run has ended, so none is on its way.
  std::vector<std::string> lines() {
    std::vector<std::string> got;
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0) break;
      got.emplace_back(buffer, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

struct E2eRunLog : ::testing::Test {
  TempDir tmp;
  fs::path home = tmp / "home";
  fs::path work = tmp / "work";
  fs::path old_dev = tmp / "dev";

  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(work);
    fs::create_directories(old_dev);
    testing::write_file(work / "PLAY.sh", "exit 0\n");
  }

  /// A run of `binary` with `args` whose log goes to the socket at tmp/log.
  testing::RunResult run(const std::string& binary, const std::vector<std::string>& args) {
    RunOptions options;
    options.binary = "/usr/bin/unshare";
    options.args = {"-m",  "sh", "-c", kPrivateLog, "sh", (tmp / "log").string(), old_dev.string(),
                    binary};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env["QUELM_HOME"] = home.string();
    options.timeout_seconds = 60;
    return testing::run_binary(options);
  }

  bool namespaces_work() {
    RunOptions options;
    options.binary = "/usr/bin/unshare";
    options.args = {"-m", "sh", "-c", "mount -t tmpfs tmpfs /mnt"};
    options.timeout_seconds = 30;
    return testing::run_binary(options).exit_code == 0;
  }
};

TEST_F(E2eRunLog, EachEditionLogsItsStartAndEndUnderItsOwnName) {
  if (!namespaces_work()) GTEST_SKIP() << "no mount namespace can be made here (needs root)";
  LogSocket log(tmp / "log");
  ASSERT_TRUE(log.bound());
  testing::write_file(home / std::string(texts::settings_file_name.text),
                      testing::whole_run_settings(home.string() + "/", ""));

  const testing::RunResult normal =
      run(QUELM_NET_BINARY, {"C:", work.string(), "GAME", "NONE", "PLAY"});
  ASSERT_EQ(normal.exit_code, 0) << normal.errors;
  const testing::RunResult stopped =
      run(QUELM_SU_BINARY, {"C:", (work / "gone").string(), "GAME", "ZIP", "PLAY"});
  ASSERT_EQ(stopped.exit_code, 0) << stopped.errors;

  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 4u);
  // <13>: a notice of the user facility; then the time, the name and the process id.
  const std::string work_dir = fs::canonical(work).string();
  EXPECT_TRUE(lines[0].starts_with("<13>")) << lines[0];
  EXPECT_NE(lines[0].find(" quelm-net["), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("]: start user=root "), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("]: end user=root "), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(" work=" + work_dir + " archive=GAME kind=- operations=NONE "),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[1].find(" slot=000 user_slot=u00 ended=normal unpack_ms="), std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find(" quelm-su["), std::string::npos) << lines[2];
  EXPECT_TRUE(lines[3].ends_with(" ended=message message=7 key=NO_WDIR")) << lines[3];
}

}  // namespace
}  // namespace quelm
