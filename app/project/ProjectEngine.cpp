#include "ProjectFile.h"

#include "fme.h"

// Kept apart from the project logic, so that code that brings hooks of its own does not need the
// engine's state stream.
TProjectHooks TProjectHooks::Engine()
{
    TProjectHooks h;
    h.SaveState = [](int fd) { return fme_save_state(fd); };
    h.LoadState = [](int fd, int reset) { return fme_load_state(fd, reset); };
    h.ResetEngine = [] { fme_reset(); };
    h.StartAfresh = [] { fme_start_afresh(); };
    return h;
}
