#pragma once
// What tests need to know of a build under the sanitizers (-DORDAVINE_SANITIZE=...): some of
// what holds for the plain build does not under them, and such a test checks what still does.

#if defined(__SANITIZE_ADDRESS__)
#define VM_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VM_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef VM_TEST_ADDRESS_SANITIZER
#define VM_TEST_ADDRESS_SANITIZER 0
#endif

// Built under any sanitizer.
#ifdef ORDAVINE_SANITIZE
inline constexpr bool kVMSanitizer = true;
#else
inline constexpr bool kVMSanitizer = VM_TEST_ADDRESS_SANITIZER;
#endif

// Built with AddressSanitizer. Its handlers of SIGSEGV, SIGBUS and SIGFPE are the process's
// own, which a program's crash handler replaces and gives back; its interceptor of backtrace()
// is one more frame on top of every captured stack, so that the capturing function shows as
// the first line.
inline constexpr bool kVMAddressSanitizer = VM_TEST_ADDRESS_SANITIZER;

// Lines that a captured stack has on top of the frame that the capture was asked to start at.
inline constexpr int kVMExtraCaptureFrames = kVMAddressSanitizer ? 1 : 0;
