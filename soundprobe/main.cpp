// soundprobe: exits 0 when sound can be played on this machine, 1 when not.
// Ignores its command line and prints nothing, not even what the sound
// libraries it loads might print.
#include <fcntl.h>
#include <unistd.h>

#include "soundprobe/probe.h"

int main() {
    int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) {
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        close(quiet);
    }
    return ktr::ProbeSound(ktr::kSdlLibrary);
}
