// What of a real program tree each kind brings back, property by property: one table of
// cells over a tree made like a virtual environment beside a tree of special cases, each kind
// and method family run three times through quelm-su.  The first run packs the tree as the
// program left it in the work directory; the archive alone then goes to an empty work
// directory, where the second and third runs unpack it, run the program (which notes what it
// sees) and pack it again.  docs/trees.md holds the same table.  Beside it, TGZ brings a
// sparse file back with its holes.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::RunOptions;
using testing::RunResult;
using testing::write_file;

// The program notes every entry of the work directory (without following links) and whether
// the virtual environment's interpreter starts through its chain of links.
constexpr const char* kManifest = R"(import os, stat, sys
def esc(s):
    s = s.replace('\\', '\\\\').replace('\t', '\\t').replace('\n', '\\n')
    return s.encode('utf-8', 'surrogateescape').decode('utf-8', 'backslashreplace')
out = open(sys.argv[1], 'w')
for root, dirs, files in os.walk('.'):
    dirs[:] = [d for d in dirs if not (root == '.' and d.startswith('.quelm'))]
    for name in dirs + files:
        path = os.path.join(root, name)[2:]
        st = os.lstat(path)
        target = os.readlink(path) if stat.S_ISLNK(st.st_mode) else ''
        try:
            attrs = ','.join(sorted(os.listxattr(path, follow_symlinks=False)))
        except OSError:
            attrs = ''
        out.write('\t'.join([esc(path), '%o' % st.st_mode, str(st.st_uid), str(st.st_gid),
                             str(st.st_ino), str(st.st_nlink), str(int(st.st_mtime)),
                             esc(target), attrs]) + '\n')
)";

constexpr const char* kProgram = R"(n=$(cat "$QUELM_E2E_CTL/count" 2>/dev/null || echo 0)
n=$((n + 1)); echo $n > "$QUELM_E2E_CTL/count"
/usr/bin/python3 "$QUELM_E2E_CTL/manifest.py" "$QUELM_E2E_CTL/seen.$n"
venv/bin/python3.11 -c 'import sys; assert sys.prefix != sys.base_prefix' &&
  echo ok > "$QUELM_E2E_CTL/venv.$n"
)";

/// One entry as the program saw it.
struct Seen {
  mode_t mode = 0;
  uint32_t owner = 0, group = 0;
  uint64_t inode = 0, links = 0;
  int64_t modified = 0;
  std::string target, attributes;
};
using Manifest = std::map<std::string, Seen>;  // by escaped name

Manifest read_manifest(const fs::path& file) {
  Manifest m;
  std::istringstream in(read_file(file));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    f.resize(9);
    Seen s;
    s.mode = static_cast<mode_t>(std::stoul(f[1], nullptr, 8));
    s.owner = static_cast<uint32_t>(std::stoul(f[2]));
    s.group = static_cast<uint32_t>(std::stoul(f[3]));
    s.inode = std::stoull(f[4]);
    s.links = std::stoull(f[5]);
    s.modified = std::stoll(f[6]);
    s.target = f[7];
    s.attributes = f[8];
    m[f[0]] = s;
  }
  return m;
}

constexpr int64_t kFileTime = 946684800;  // 2000-01-01
constexpr int64_t kLinkTime = 978307200;  // 2001-01-01
constexpr int64_t kDirTime = 1009843200;  // 2002-01-01

const std::string kDeep = [] {
  std::string path = "deep";
  for (int i = 0; i < 8; ++i) path += "/" + std::string(60, 'd');
  return path + "/file";
}();

void set_time(const fs::path& path, int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

/// The virtual environment (made by python3 -m venv where it can be, else one of its shape)
/// and the special cases, in `dir`.
void make_tree(const fs::path& dir, bool root) {
  const fs::path venv = dir / "venv";
  const std::string make_venv = "/usr/bin/python3 -m venv --without-pip '" + venv.string() + "'";
  if (std::system(make_venv.c_str()) != 0) {
    fs::create_directories(venv / "bin");
    fs::create_directories(venv / "lib/python3.11/site-packages");
    write_file(venv / "pyvenv.cfg", "home = /usr/bin\n");
    fs::create_directory_symlink("lib", venv / "lib64");
    fs::create_symlink("/usr/bin/python3", venv / "bin/python3");
    fs::create_symlink("python3", venv / "bin/python");
    fs::create_symlink("python3", venv / "bin/python3.11");
  }
  const fs::path sp = dir / "sp";
  fs::create_directories(sp / "sticky");
  fs::create_directories(sp / "empty");
  fs::create_directories(sp / "olddir");
  write_file(dir / "play.sh", kProgram);
  write_file(sp / "hard1", "hard\n");
  fs::create_hard_link(sp / "hard1", sp / "hard2");
  for (const char* name : {"exec", "suid", "sgid", "owned", "old", "xattr", "acl"}) {
    write_file(sp / name, std::string(name) + "\n");
  }
  chmod((sp / "exec").c_str(), 0755);
  chmod((sp / "suid").c_str(), 04755);
  chmod((sp / "sgid").c_str(), 02755);
  chmod((sp / "sticky").c_str(), 01777);
  fs::create_directories(sp / "rodir");
  chmod((sp / "rodir").c_str(), 0555);
  if (root) ASSERT_EQ(lchown((sp / "owned").c_str(), 123, 456), 0);
  setxattr((sp / "xattr").c_str(), "user.quelm", "v", 1, 0);
  // An access ACL that gives user 1234 read: version 2, then tag, permissions, id.
  const uint32_t none = 0xffffffff;
  const struct {
    uint16_t tag, perm;
    uint32_t id;
  } acl[] = {{1, 6, none}, {2, 4, 1234}, {4, 4, none}, {0x10, 4, none}, {0x20, 4, none}};
  std::string value(4, '\0');
  value[0] = 2;
  value.append(reinterpret_cast<const char*>(acl), sizeof acl);
  setxattr((sp / "acl").c_str(), "system.posix_acl_access", value.data(), value.size(), 0);
  mkfifo((sp / "fifo").c_str(), 0644);
  {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (sp / "sock").string();
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    close(fd);
  }
  if (root) mknod((sp / "null").c_str(), S_IFCHR | 0666, makedev(1, 3));
  write_file(sp / "tab\tname", "tab\n");
  write_file(sp / "nl\nname", "nl\n");
  write_file(sp / "blank ", "blank\n");
  write_file(sp / "[br]", "class\n");
  write_file(sp / "lat\xe9", "latin\n");
  write_file(sp / "ff\xff", "ff\n");
  write_file(sp / "del\x7f", "del\n");
  write_file(sp / "end\\", "end\n");
  fs::create_directories((dir / kDeep).parent_path());
  write_file(dir / kDeep, "deep\n");
  write_file(sp / "olddir/in", "in\n");
  set_time(sp / "old", kFileTime);
  fs::create_symlink("old", sp / "oldlink");
  set_time(sp / "oldlink", kLinkTime);
  set_time(sp / "olddir", kDirTime);
}

enum class Kept {
  archiver,  ///< kept by the archiver
  quelm,     ///< kept by QUELM around the archiver
  lost,      ///< packed, without the property
  /// kept by the archiver as a user other than root; lost as root, where it goes with an
  /// owner the kind does not give back
  not_as_root,
  stays,  ///< not packed: the entry stays in the work directory it was packed from
};

/// One property: the entry it concerns, and whether what the program saw has it.
struct Property {
  const char* name;
  const char* entry;  ///< escaped name; its absence in the work directory is checked for `stays`
  std::function<bool(const Manifest&)> holds;
  bool root_only = false;
};

const Seen* find(const Manifest& m, const std::string& name) {
  const auto found = m.find(name);
  return found == m.end() ? nullptr : &found->second;
}

bool link_to(const Manifest& m, const char* name, const char* target) {
  const Seen* s = find(m, name);
  return s && S_ISLNK(s->mode) && s->target == target;
}

bool mode_is(const Manifest& m, const char* name, mode_t mode) {
  const Seen* s = find(m, name);
  return s && (s->mode & 07777) == mode;
}

bool type_is(const Manifest& m, const char* name, mode_t type) {
  const Seen* s = find(m, name);
  return s && (s->mode & S_IFMT) == type;
}

bool time_is(const Manifest& m, const char* name, int64_t time) {
  const Seen* s = find(m, name);
  return s && s->modified == time;
}

const std::vector<Property>& properties() {
  static const std::vector<Property> all{
      {"relative link", "venv/bin/python",
       [](const Manifest& m) { return link_to(m, "venv/bin/python", "python3"); }},
      {"absolute link", "venv/bin/python3",
       [](const Manifest& m) { return link_to(m, "venv/bin/python3", "/usr/bin/python3"); }},
      {"chain of links", "venv/bin/python3.11",
       [](const Manifest& m) { return link_to(m, "venv/bin/python3.11", "python3"); }},
      {"hard link", "sp/hard2",
       [](const Manifest& m) {
         const Seen* a = find(m, "sp/hard1");
         const Seen* b = find(m, "sp/hard2");
         return a && b && a->inode == b->inode;
       }},
      {"execute bit", "sp/exec", [](const Manifest& m) { return mode_is(m, "sp/exec", 0755); }},
      {"set-user-ID bit", "sp/suid",
       [](const Manifest& m) { return mode_is(m, "sp/suid", 04755); }},
      {"set-group-ID bit", "sp/sgid",
       [](const Manifest& m) { return mode_is(m, "sp/sgid", 02755); }},
      {"sticky bit", "sp/sticky", [](const Manifest& m) { return mode_is(m, "sp/sticky", 01777); }},
      {"owner and group", "sp/owned",
       [](const Manifest& m) {
         const Seen* s = find(m, "sp/owned");
         return s && s->owner == 123 && s->group == 456;
       },
       true},
      {"file time", "sp/old", [](const Manifest& m) { return time_is(m, "sp/old", kFileTime); }},
      {"link time", "sp/oldlink",
       [](const Manifest& m) { return time_is(m, "sp/oldlink", kLinkTime); }},
      {"directory time", "sp/olddir",
       [](const Manifest& m) { return time_is(m, "sp/olddir", kDirTime); }},
      {"empty directory", "sp/empty",
       [](const Manifest& m) { return type_is(m, "sp/empty", S_IFDIR); }},
      {"extended attribute", "sp/xattr",
       [](const Manifest& m) {
         const Seen* s = find(m, "sp/xattr");
         return s && s->attributes.find("user.quelm") != std::string::npos;
       }},
      {"ACL", "sp/acl",
       [](const Manifest& m) {
         const Seen* s = find(m, "sp/acl");
         return s && s->attributes.find("system.posix_acl_access") != std::string::npos;
       }},
      {"FIFO", "sp/fifo", [](const Manifest& m) { return type_is(m, "sp/fifo", S_IFIFO); }},
      {"socket", "sp/sock", [](const Manifest& m) { return type_is(m, "sp/sock", S_IFSOCK); }},
      {"device", "sp/null", [](const Manifest& m) { return type_is(m, "sp/null", S_IFCHR); }, true},
      {"tab in a name", "sp/tab\\tname",
       [](const Manifest& m) { return find(m, "sp/tab\\tname") != nullptr; }},
      {"line end in a name", "sp/nl\\nname",
       [](const Manifest& m) { return find(m, "sp/nl\\nname") != nullptr; }},
      // arj's list drops it, where arj is given each file of a directory.
      {"blank at a name's end", "sp/blank ",
       [](const Manifest& m) { return find(m, "sp/blank ") != nullptr; }},
      // arj takes [br] on a line of its list for b or r.
      {"wildcard class in a name", "sp/[br]",
       [](const Manifest& m) { return find(m, "sp/[br]") != nullptr; }},
      // A name written in another character set, as its bytes.
      {"name that is no UTF-8", "sp/lat\\xe9",
       [](const Manifest& m) { return find(m, "sp/lat\\xe9") != nullptr; }},
      // unzip writes a name without its byte FF.
      {"byte FF in a name", "sp/ff\\xff",
       [](const Manifest& m) { return find(m, "sp/ff\\xff") != nullptr; }},
      // zip stores DEL as another character.
      {"DEL in a name", "sp/del\x7f",
       [](const Manifest& m) { return find(m, "sp/del\x7f") != nullptr; }},
      // Where a reader takes a backslash for a directory separator.
      {"backslash at a name's end", "sp/end\\\\",
       [](const Manifest& m) { return find(m, "sp/end\\\\") != nullptr; }},
      {"path of 500 bytes", nullptr, [](const Manifest& m) { return find(m, kDeep) != nullptr; }},
      {"directory mode", "sp/rodir",
       [](const Manifest& m) { return mode_is(m, "sp/rodir", 0555); }},
  };
  return all;
}

/// A kind and method family, and what it keeps of each property, in the order of
/// properties().
struct Family {
  const char* operations;
  const char* suffix;
  std::vector<Kept> kept;
  /// The virtual environment runs from the archive alone.
  bool venv_runs;
};

constexpr Kept A = Kept::archiver, Q = Kept::quelm, L = Kept::lost, S = Kept::stays,
               U = Kept::not_as_root;

const std::vector<Family>& families() {
  // One row a family, one column a property.
  // clang-format off
  //                         rel abs chn hard exe suid sgid stk own ftim ltim dtim empty xat acl
  //                         fifo sock dev tab nl blank class bytes ff del endbs long dmode
  static const std::vector<Family> all{
      {"ARJ", ".arj",
       {Q, Q, Q, Q, A, U, U, L, L, A, Q, L, L, L, L, S, S, S, A, S, S, S, A, A, A, S, S, L}, true},
      {"ARJD", ".arj",
       {Q, Q, Q, Q, L, L, L, L, L, A, Q, L, L, L, L, S, S, S, A, S, S, S, A, A, A, S, S, L}, true},
      {"7ZP", ".7z",
       {A, Q, A, Q, A, L, L, Q, L, A, A, A, A, L, L, S, S, S, A, A, A, A, A, A, A, A, A, Q}, true},
      {"TGZ", ".tgz",
       {A, A, A, A, A, A, A, A, A, A, A, Q, A, A, A, A, S, A, A, A, A, A, A, A, A, A, A, A}, true},
      {"ZIP", ".zip",
       {A, A, A, Q, A, A, A, A, A, A, L, A, A, L, L, S, S, S, Q, Q, A, A, A, S, S, S, A, A}, true},
      {"ZIP-X6", ".zip",
       {A, A, A, Q, A, U, U, A, L, A, L, A, A, L, L, S, S, S, Q, Q, A, A, A, S, S, S, A, A}, true},
  };
  // clang-format on
  return all;
}

struct Scene {
  testing::TempDir root;
  fs::path home = root / "home";
  fs::path bin = root / "bin";
  fs::path ctl = root / "ctl";
  fs::path first = root / "first";
  fs::path second = root / "second";

  Scene() {
    for (const fs::path& dir : {home, bin, ctl, first, second}) fs::create_directories(dir);
    testing::link_archivers(bin, {"arj", "7z", "tar", "gzip", "unzip", "zip"});
    write_file(home / "quelm.rc", testing::whole_run_settings(bin.string() + "/", ""));
    write_file(ctl / "manifest.py", kManifest);
  }

  RunResult run(const fs::path& work, const std::string& operations) const {
    RunOptions options;
    options.binary = QUELM_SU_BINARY;
    options.args = {"C:", work.string(), "GAME", operations, "PLAY"};
    options.cwd = root.path();
    options.env["QUELM_HOME"] = home.string();
    options.env["QUELM_E2E_CTL"] = ctl.string();
    options.unset_env = {"COMSPEC"};
    options.timeout_seconds = 120;
    return testing::run_binary(options);
  }
};

const char* name_of(Kept k) {
  switch (k) {
    case Kept::archiver:
      return "kept by the archiver";
    case Kept::quelm:
      return "kept by QUELM";
    case Kept::lost:
      return "lost";
    case Kept::not_as_root:
      return "kept by the archiver, but not as root";
    case Kept::stays:
      return "stays in the work directory";
  }
  return "";
}

TEST(E2eTrees, EachKindKeepsWhatItsTableSays) {
  const bool root = geteuid() == 0;
  if (!root) std::cout << "not root: the owner and device cells are not checked\n";
  for (const Family& family : families()) {
    SCOPED_TRACE(family.operations);
    Scene scene;
    make_tree(scene.first, root);
    if (::testing::Test::HasFatalFailure()) return;

    // Run 1 packs the tree as it is; what the kind cannot hold stays, and one line says so.
    const RunResult packed = scene.run(scene.first, family.operations);
    ASSERT_EQ(packed.exit_code, 0) << packed.errors;
    const fs::path archive = scene.first / (std::string("GAME") + family.suffix);
    ASSERT_TRUE(fs::exists(archive)) << packed.output;
    bool any_stays = false;
    for (size_t i = 0; i < properties().size(); ++i) {
      const Property& p = properties()[i];
      if (family.kept[i] != Kept::stays || !p.entry || (p.root_only && !root)) continue;
      any_stays = true;
      EXPECT_TRUE(fs::symlink_status(scene.first / fs::path(p.entry)).type() !=
                      fs::file_type::not_found ||
                  std::string(p.entry).find('\\') != std::string::npos)
          << p.name << " is gone from the work directory";
    }
    if (any_stays) {
      EXPECT_NE(packed.output.find(" in the work directory: " +
                                   std::string(family.operations).substr(0, 3) + " cannot hold "),
                std::string::npos)
          << packed.output;
    }

    // Runs 2 and 3 start from the archive alone.
    fs::rename(archive, scene.second / archive.filename());
    for (const char* noted : {"count", "seen.1", "seen.2", "venv.1", "venv.2"}) {
      fs::remove(scene.ctl / noted);
    }
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run + 1));
      const RunResult result = scene.run(scene.second, family.operations);
      ASSERT_EQ(result.exit_code, 0) << result.errors;
      const fs::path seen = scene.ctl / ("seen." + std::to_string(run));
      ASSERT_TRUE(fs::exists(seen)) << result.output;
      const Manifest m = read_manifest(seen);
      for (size_t i = 0; i < properties().size(); ++i) {
        const Property& p = properties()[i];
        if (p.root_only && !root) continue;
        const Kept expected = family.kept[i];
        const bool holds = p.holds(m);
        const bool keeps = expected == Kept::archiver || expected == Kept::quelm ||
                           (expected == Kept::not_as_root && !root);
        EXPECT_EQ(holds, keeps) << p.name << ": the table says " << name_of(expected);
        if (expected == Kept::stays && p.entry) {
          EXPECT_EQ(m.count(p.entry), 0u) << p.name << " came back in some other form";
        }
      }
      EXPECT_EQ(fs::exists(scene.ctl / ("venv." + std::to_string(run))), family.venv_runs)
          << "the virtual environment runs";
    }
  }
}

// Run by root, an unpacker that does not give a file its recorded owner makes it root's: a
// program set-user-ID to an unprivileged user would come back set-user-ID root.  Where the
// owner is lost, the set-ID bits are lost with it; where it comes back, they do too.  The ZIP
// archive decides, not the run's method: one packed elsewhere by zip -X holds set-ID files
// without owners.
TEST(E2eTrees, SetIdBitsComeBackOnlyWithTheirOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: files cannot be given to another owner";
  const passwd* user = getpwnam("daemon");
  const group* games = getgrnam("games");
  if (user == nullptr || games == nullptr) GTEST_SKIP() << "no user daemon or group games here";
  const uid_t uid = user->pw_uid;
  const gid_t gid = user->pw_gid;
  const gid_t games_gid = games->gr_gid;
  struct Case {
    const char* operations;
    const char* suffix;
    bool owners_kept;
    const char* packed_outside = nullptr;  ///< the command that packs it, where no run does
  };
  for (const Case& c : {Case{"ARJ", ".arj", false}, Case{"ZIP-X6", ".zip", false},
                        Case{"TGZ", ".tgz", true}, Case{"ZIP", ".zip", true},
                        Case{"ZIP", ".zip", false, "zip -qX GAME.zip play.sh su game"}}) {
    SCOPED_TRACE(std::string(c.operations) + (c.packed_outside ? " from " : "") +
                 (c.packed_outside ? c.packed_outside : ""));
    Scene scene;
    write_file(scene.first / "play.sh", kProgram);
    const fs::path su = scene.first / "su";
    const fs::path game = scene.first / "game";
    fs::copy_file("/bin/true", su);
    write_file(game, "game\n");
    // The owner first: a change of owner takes the set-ID bits off.
    ASSERT_EQ(chown(su.c_str(), uid, gid), 0);
    ASSERT_EQ(chmod(su.c_str(), 06755), 0);
    ASSERT_EQ(chown(game.c_str(), 0, games_gid), 0);
    ASSERT_EQ(chmod(game.c_str(), 02755), 0);

    const fs::path archive = scene.first / (std::string("GAME") + c.suffix);
    if (c.packed_outside) {
      ASSERT_TRUE(testing::run_in(scene.first, c.packed_outside));
    } else {
      const RunResult packed = scene.run(scene.first, c.operations);
      ASSERT_EQ(packed.exit_code, 0) << packed.errors;
      ASSERT_TRUE(fs::exists(archive)) << packed.output;
    }
    fs::rename(archive, scene.second / archive.filename());
    fs::remove(scene.ctl / "count");
    const RunResult result = scene.run(scene.second, c.operations);
    ASSERT_EQ(result.exit_code, 0) << result.errors;
    ASSERT_TRUE(fs::exists(scene.ctl / "seen.1")) << result.output;
    const Manifest m = read_manifest(scene.ctl / "seen.1");
    const Seen* seen_su = find(m, "su");
    const Seen* seen_game = find(m, "game");
    ASSERT_TRUE(seen_su && seen_game) << result.output;
    if (c.owners_kept) {
      EXPECT_EQ(seen_su->mode & 07777, 06755u);
      EXPECT_EQ(seen_su->owner, uid);
      EXPECT_EQ(seen_su->group, gid);
      EXPECT_EQ(seen_game->mode & 07777, 02755u);
      EXPECT_EQ(seen_game->group, games_gid);
    } else {
      EXPECT_EQ(seen_su->mode & 07777, 0755u);
      EXPECT_EQ(seen_su->owner, 0u);
      EXPECT_EQ(seen_game->mode & 07777, 0755u);
      EXPECT_EQ(seen_game->group, 0u);
    }
  }
}

/// Writes `data` at `offset` in a new file of `size` bytes, the rest holes where the file
/// system makes them; returns the bytes the file takes on the disk.
uintmax_t write_sparse(const fs::path& path, uintmax_t size, uintmax_t offset,
                       const std::string& data) {
  write_file(path, "");
  fs::resize_file(path, size);
  const int fd = open(path.c_str(), O_WRONLY);
  EXPECT_GE(fd, 0) << path;
  if (fd < 0) return size;
  EXPECT_EQ(pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(data.size()));
  fsync(fd);
  close(fd);
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return static_cast<uintmax_t>(st.st_blocks) * 512;
}

// A disk image with 1 MiB of data in 4 MiB packed by TGZ comes back from the archive alone
// with its holes: unpacked in full it would take its whole size on the work drive.
TEST(E2eTrees, TgzBringsASparseFileBackSparse) {
  constexpr uintmax_t kSize = uintmax_t{4} << 20;
  constexpr uintmax_t kOffset = uintmax_t{2} << 20;
  const std::string data = testing::noise(size_t{1} << 20);
  Scene scene;
  if (write_sparse(scene.root / "probe", kSize, kOffset, data) >= kSize / 2) {
    GTEST_SKIP() << "the file system of " << scene.root.path() << " makes no holes";
  }
  write_file(scene.first / "play.sh", "exit 0\n");
  write_sparse(scene.first / "disk.img", kSize, kOffset, data);
  std::string expected(kSize, '\0');
  expected.replace(kOffset, data.size(), data);

  const RunResult packed = scene.run(scene.first, "TGZ");
  ASSERT_EQ(packed.exit_code, 0) << packed.errors;
  const fs::path archive = scene.first / "GAME.tgz";
  ASSERT_TRUE(fs::exists(archive)) << packed.output;
  fs::rename(archive, scene.second / archive.filename());

  const RunResult result = scene.run(scene.second, "TGZ");
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  ASSERT_TRUE(fs::exists(scene.second / "GAME.tgz")) << result.output;
  const fs::path image = scene.second / "disk.img";
  EXPECT_TRUE(read_file(image) == expected) << "the contents differ";
  struct stat st {};
  ASSERT_EQ(stat(image.c_str(), &st), 0);
  EXPECT_LT(static_cast<uintmax_t>(st.st_blocks) * 512, kSize / 2) << "written out in full";
}

}  // namespace
}  // namespace quelm
