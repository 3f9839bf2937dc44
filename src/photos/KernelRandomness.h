#pragma once

namespace lmr::photos {

// Makes SQLite take its randomness from the kernel (getrandom) in this process, for the
// connections opened from now on and for its own generator: its default VFS would open
// "/dev/urandom" by path, which inside a library made the repair program's root is a file of the
// library's owner (a FIFO holds the open for ever). Registers, once, a VFS that is the default
// "unix" one in every other way, and makes it the default. Whether it is.
bool useKernelRandomness();

} // namespace lmr::photos
