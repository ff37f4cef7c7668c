#pragma once
// Memory exhaustion in the host layer, wherever it is met (a mapping the
// system refuses, a `new` that finds nothing, ENOMEM from a call): the
// process ends with run-time error 203, heap overflow, after the output
// that waits. Never an abort, never a wrong answer such as "not found".
[[noreturn, gnu::noinline]] void OutOfMemory();
