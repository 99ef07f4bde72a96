#pragma once
// The event handlers' library: settings and shop information, goods, index prints, cart
// and customer requests.

// Wires the library's rows of the route table. Called once at start-up, before the first
// request, by the program's main and by the test main; a second call raises EVMException.
void QeRegisterEventRoutes();
