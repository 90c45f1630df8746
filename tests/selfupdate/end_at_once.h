// Ends this process at once, as a power cut or the task manager would: no handler runs, no
// buffer is written out, nothing is closed in order.
#pragma once

[[noreturn]] void endAtOnce();
