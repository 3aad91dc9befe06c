// A directory's identity on this host: its device and inode, and whether the kernel makes its
// file system up.

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <array>

#include "host/posix_host.h"

namespace quelm {
namespace {

// Numbers that some kernel headers leave out.
constexpr long kCgroup2Magic = 0x63677270;
constexpr long kNsfsMagic = 0x6e736673;
constexpr long kBinfmtMagic = 0x42494e4d;
constexpr long kTracefsMagic = 0x74726163;
constexpr long kConfigfsMagic = 0x62656570;
constexpr long kFusectlMagic = 0x65735543;
constexpr long kMqueueMagic = 0x19800202;
constexpr long kEfivarfsMagic = 0xde5e81e4;
constexpr long kSelinuxMagic = 0xf97cff8c;
constexpr long kPstoreMagic = 0x6165676c;
constexpr long kBpfMagic = 0xcafe4a11;
constexpr long kSecurityfsMagic = 0x73636673;

/// The file systems whose files the kernel makes up.  devtmpfs reports tmpfs's number, so
/// /dev itself is known by name among the system directories instead.
constexpr std::array<long, 17> kPseudoFileSystems{
    PROC_SUPER_MAGIC, SYSFS_MAGIC,   CGROUP_SUPER_MAGIC, kCgroup2Magic,  DEVPTS_SUPER_MAGIC,
    DEBUGFS_MAGIC,    kTracefsMagic, kSecurityfsMagic,   kPstoreMagic,   kBpfMagic,
    kConfigfsMagic,   kFusectlMagic, kMqueueMagic,       kEfivarfsMagic, kSelinuxMagic,
    kBinfmtMagic,     kNsfsMagic};

}  // namespace

std::optional<DirIdentity> posix_dir_identity(const std::string& host_path) {
  struct stat st {};
  if (stat(host_path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  struct statfs fs {};
  const bool known = statfs(host_path.c_str(), &fs) == 0;
  const long type = static_cast<long>(fs.f_type);
  DirIdentity identity;
  identity.device = static_cast<uint64_t>(st.st_dev);
  identity.inode = static_cast<uint64_t>(st.st_ino);
  identity.pseudo = known && std::find(kPseudoFileSystems.begin(), kPseudoFileSystems.end(),
                                       type) != kPseudoFileSystems.end();
  return identity;
}

}  // namespace quelm
