// The console a program writes its standard output to.
//
// On Windows the application is a windowed program, so starting it from Explorer opens no console
// window. Started from a command line, it writes there: useParentConsole attaches to the console of
// the process that started it, for the standard streams that the parent did not hand over (a pipe
// or a redirected file is kept). Elsewhere the program always has its parent's streams: nothing to do.
#pragma once

namespace marvane::platform {

#ifdef _WIN32
void useParentConsole();
#else
inline void useParentConsole() {}
#endif

}  // namespace marvane::platform
