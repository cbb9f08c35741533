#include "rs/galois.h"

// Constant-initialised: the tables exist before any code runs, so no start-up order matters.
template <>
constinit const Gf8::Tables Gf8::tables = Gf8::BuildTables();
template <>
constinit const Gf16::Tables Gf16::tables = Gf16::BuildTables();
