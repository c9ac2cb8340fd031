// Logs twice where no libsysglue.so can be found, and prints what each attempt threw (the
// loader's own traces go to standard output too). Its copy of infra sits in a folder of its own.
#include <iostream>

#include "infra/InfraException.h"
#include "infra/Logger.h"

int main() {
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            Logger log;
            log << "never written" << flushln;
            std::cout << "attempt " << attempt << ": written\n";
        } catch (const InfraException& e) {
            std::cout << "attempt " << attempt << ": " << e.getMessage() << "\n";
        }
    }
    // Errors need no level: written without binding.
    Logger log;
    log << logErr << "error line" << flushln;
    return 0;
}
