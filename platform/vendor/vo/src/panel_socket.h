// The panel control's socket "<root>/.host/vo_panel.sock": where the video
// output library of the running recorder answers, and where kz_panel_png
// asks. A root too long for a socket address is reached through the
// process's descriptor of its .host folder.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace kzvo {

constexpr const char *kPanelSocket = "/.host/vo_panel.sock";

// The socket's address; `dirFd` gets a descriptor of the folder when the
// address names the folder through it (the caller closes it, -1 when not).
inline bool panelAddress(const std::string &root, sockaddr_un *a, int *dirFd)
{
    *dirFd = -1;
    a->sun_family = AF_UNIX;
    const std::string path = root + kPanelSocket;
    if (path.size() < sizeof a->sun_path) {
        snprintf(a->sun_path, sizeof a->sun_path, "%s", path.c_str());
        return true;
    }
    const std::string dir = root + "/.host";
    *dirFd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (*dirFd < 0)
        return false;
    snprintf(a->sun_path, sizeof a->sun_path, "/proc/self/fd/%d/vo_panel.sock", *dirFd);
    return true;
}

} // namespace kzvo
