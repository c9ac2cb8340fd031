#pragma once

// sysglue's reports on standard output.

// Reports the calling thread's last error (errno) after text: "text: system text.\n", then
// flushes standard output.
void reportLastError(const char* text);
