// What the console module needs to know of the platform's terminals.
#pragma once

// Whether standard error is an interactive console, as against a file, a
// pipe or nothing.
bool ErrorStreamIsConsole();
