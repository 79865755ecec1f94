/*
 * Serializes a test-built Function tree into a precompiled chunk held in a byte string. WriteChunk
 * emits the signature and header, then WriteFunction writes one function's fields in load order
 * and recurses into its nested functions. Every 32-bit value goes through Word, which first pads
 * with filler bytes so that the value starts at a multiple of 4 counted from origin. The loader
 * must therefore see the chunk at an address congruent to origin modulo 4, which AlignedChunk
 * provides.
 */
#include "script/support/ChunkWriter.h"

#include <cstdlib>
#include <cstring>

namespace chunktest {

void ChunkWriter::Word(uint32_t w) {
  // Example: with origin 0, the 4-byte signature and 7 header bytes end at offset 11, so one
  // filler byte moves the next word to offset 12.
  Align();
  // The lowest byte comes first, matching the little-endian flag that Header writes.
  for (int i = 0; i < 4; i++) Byte(static_cast<uint8_t>(w >> (8 * i)));
}

void ChunkWriter::Float(float f) {
  uint32_t w;
  // memcpy carries the float's bit pattern into the word without breaking aliasing rules.
  std::memcpy(&w, &f, sizeof(w));
  Word(w);
}

void ChunkWriter::String(const std::string& s) {
  // The length counts the terminating zero, so "ab" writes 3, then 'a', 'b', 0; NoString writes 0
  // instead.
  Word(static_cast<uint32_t>(s.size() + 1));
  Bytes(s.data(), s.size());
  Byte(0);
}

void ChunkWriter::Header() {
  Bytes("\033Lua", 4);
  // version, format, little-endian, sizes of int, size_t, Instruction, number
  const uint8_t header[7] = {0x51, 0, 1, 4, 4, 4, 4};
  Bytes(header, sizeof(header));
}

void ChunkWriter::WriteFunction(const Function& f) {
  if (f.source) String(*f.source); else NoString();
  Int(f.linedefined);
  Int(f.lastlinedefined);
  Byte(f.nups);
  Byte(f.numparams);
  Byte(f.is_vararg);
  Byte(f.maxstacksize);
  Int(static_cast<int32_t>(f.code.size()));
  for (uint32_t w : f.code) Word(w);
  Int(static_cast<int32_t>(f.constants.size()));
  for (const Constant& c : f.constants) {
    Byte(static_cast<uint8_t>(c.tag));
    switch (c.tag) {
      case LUA_TBOOLEAN: Byte(c.b ? 1 : 0); break;
      case LUA_TNUMBER: Float(c.v[0]); break;
      case LUA_TVECTOR2: Float(c.v[0]); Float(c.v[1]); break;
      case LUA_TVECTOR3: Float(c.v[0]); Float(c.v[1]); Float(c.v[2]); break;
      // An absent string is written with n = 0, unlike an empty string, which String writes with n
      // = 1.
      case LUA_TSTRING: if (c.absent) NoString(); else String(c.s); break;
      default: break;
    }
  }
  Int(static_cast<int32_t>(f.functions.size()));
  // Each nested function is written whole, depth first, before its next sibling.
  for (const Function& g : f.functions) WriteFunction(g);
  Int(static_cast<int32_t>(f.lineinfo.size()));
  for (int line : f.lineinfo) Int(line);
  Int(static_cast<int32_t>(f.locals.size()));
  for (const Local& l : f.locals) {
    String(l.name);
    Int(l.startpc);
    Int(l.endpc);
  }
  Int(static_cast<int32_t>(f.upvalues.size()));
  for (const std::string& u : f.upvalues) String(u);
}

std::string WriteChunk(const Function& main, unsigned origin) {
  ChunkWriter w(origin);
  w.Header();
  w.WriteFunction(main);
  return w.Data();
}

Function MakeMain(std::vector<uint32_t> code, std::vector<Constant> k, uint8_t maxstack) {
  Function f;
  f.code = std::move(code);
  f.constants = std::move(k);
  f.maxstacksize = maxstack;
  return f;
}

AlignedChunk::AlignedChunk(const std::string& data, size_t offset)
    : store_((data.size() + offset) / 8 + 1), size_(data.size()) {
  char* base = reinterpret_cast<char*>(store_.data()) + offset;
  std::memcpy(base, data.data(), data.size());
  data_ = base;
}

}  // namespace chunktest
