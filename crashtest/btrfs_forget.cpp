// Makes btrfs forget every device it has seen that is not mounted, so that
// the next crash state on the same loop device is taken as it is. Without
// it, btrfs refuses a device whose generation is older than that of the one
// it saw last with the same filesystem id.
#include <fcntl.h>
#include <linux/btrfs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

int main() {
  int control = ::open("/dev/btrfs-control", O_RDWR);
  if (control < 0) {
    std::perror("btrfs_forget: /dev/btrfs-control");
    return 1;
  }
  btrfs_ioctl_vol_args args{};
  int result = ::ioctl(control, BTRFS_IOC_FORGET_DEV, &args);
  if (result != 0) std::perror("btrfs_forget");
  ::close(control);
  return result == 0 ? 0 : 1;
}
