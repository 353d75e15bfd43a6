#pragma once
// OGT_BIT_LAYOUT on a struct of bit-fields packs them as g++ does on every platform: the
// Windows compilers' own layout starts a new unit at each change of a field's type, which
// would make a 16-byte note 32.
#if defined(__has_attribute)
#if __has_attribute(gcc_struct)
#define OGT_BIT_LAYOUT __attribute__((gcc_struct))
#endif
#endif
#ifndef OGT_BIT_LAYOUT
#define OGT_BIT_LAYOUT
#endif
