// The defaults of a program with Qt WebEngine.
#define ORDAVINE_SANITIZER_BROWSER
#include "SanitizerOptions.cpp"
