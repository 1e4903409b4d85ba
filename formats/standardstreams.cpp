#include "formats/standardstreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

void OpenStandardDescriptors() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open gives the lowest free number, which is `fd`: the ones below it
    // are open by now. The wrong way round, as the C library does for a
    // set-user-id program: a write to stdout or stderr (a read of stdin)
    // still fails with EBADF, as it did on the closed descriptor, so that
    // `--print >&-` is still reported as a failed write.
    const int opened = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}
