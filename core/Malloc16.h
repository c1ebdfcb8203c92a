#pragma once
// 16-byte aligned blocks for image planes.

// Returns p such that p + offset lies on a 16-byte boundary and size bytes from p are
// usable; null when the heap refuses or size + 20 does not fit in 32 bits.
void *malloc16(unsigned int size, unsigned int offset = 0);
// Releases a block from malloc16; null does nothing.
void free16(void *p);
