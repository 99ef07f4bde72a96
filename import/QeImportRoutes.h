#pragma once
// The request codes that the import library answers.

// Wires them into the route table: once, at start-up, before the first request.
void QeRegisterImportRoutes();
