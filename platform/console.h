// Standard output, where the launcher's log lines go.
#pragma once

namespace platform {

// Makes every line written to standard output reach its reader (a terminal, a pipe, a file
// someone follows) as soon as the line is complete. Call before the first write.
void showLogLinesAtOnce();

}  // namespace platform
