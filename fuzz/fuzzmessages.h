// Messages for harnesses of readers that end the process on a fatal message or
// through the exit path: the harness's own printmessage family in place of the
// core one (silent), where "[FATAL]" and zelvar_exit jump back to the harness
// instead of ending the process. The frames they leave are not unwound.
//
//   fuzzmessages_armed = true;
//   if (setjmp(fuzzmessages_ended) == 0) { ...read... } else { ...ended... }
//   fuzzmessages_armed = false;
#pragma once
#include <csetjmp>

extern jmp_buf fuzzmessages_ended;
extern bool fuzzmessages_armed; // unarmed, the exit path aborts
// Set: a "[FATAL]" message only counts and returns, for readers whose code after
// the message is harmless, so that the frames of the read are unwound as usual.
extern bool fuzzmessages_fatalreturns;
extern int fuzzmessages_fatals;
