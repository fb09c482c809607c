// Messages of the harnesses: their own printmessage family in place of the core
// one (silent). Unarmed, a "[FATAL]" message or zelvar_exit aborts, so that a fatal
// end the reader was not expected to reach is reported as a crash (the core one
// would end the process silently). Armed, they jump back to the harness instead;
// the frames they leave are not unwound.
//
//   fuzzmessages_armed = true;
//   if (setjmp(fuzzmessages_ended) == 0) { ...read... } else { ...ended... }
//   fuzzmessages_armed = false;
#pragma once
#include <csetjmp>

extern jmp_buf fuzzmessages_ended;
extern bool fuzzmessages_armed; // unarmed, the exit path aborts
// Set: fatal() counts and throws FuzzFatal, which the harness catches, so that the
// frames of the read are unwound as usual (a jump would leak what they hold).
extern bool fuzzmessages_fatalthrows;
extern int fuzzmessages_fatals;
struct FuzzFatal {};
