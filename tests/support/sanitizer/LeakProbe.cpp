// Leaks on purpose from a function that Qt's event loop calls, so that a test sees
// LeakSanitizer report a leak of our own code in a program without the browser: the leak
// suppressions that every program reads must not hide it. Without AddressSanitizer there is
// nothing to report: the program says so and ends with 77 (the test is skipped).

#include "VMSanitizer.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

void* volatile gLeaked = nullptr;

// The only pointer to the block is dropped.
[[gnu::noinline]] void VMLeakOnPurpose()
{
    gLeaked = std::malloc(4096);
    gLeaked = nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!kVMAddressSanitizer) {
        std::puts("not built with AddressSanitizer: nothing to report");
        return 77;
    }
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, &app, [] {
        VMLeakOnPurpose();
        QCoreApplication::quit();
    });
    return app.exec();
}
