// Test-only switch of the HTTP client: the certificate authorities that
// secure connections trust. Requests made after the call verify their peer
// against the PEM file at path instead of the system's store; null or ""
// goes back to the system's store.
#pragma once

void fHTTPSetTestCAFile(const char* path);
