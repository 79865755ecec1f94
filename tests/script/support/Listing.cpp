/*
 * Renders compiled prototypes as text in the layout of luac's listing. AppendFunction writes a
 * header, then AppendCode's instruction lines, optionally AppendDebug's constant, local and
 * upvalue tables, then recurses into nested prototypes. AppendOperands decodes operands for both
 * the full listing and ListInstruction's one-line form, and ListCode joins those lines for a
 * single function. Many indexes read from a prototype are compared with its sizes first and print
 * "?" or "-" when they fall outside.
 */
#include "script/support/Listing.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>

#include "script/lobject.h"
#include "script/lstate.h"
#include "script/lopcodes.h"

namespace scripttest {
namespace {

// Output longer than the 512-byte buffer is cut off by vsnprintf.
void Append(std::string &out, const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  out += buf;
}

const char *Plural(int n) { return n == 1 ? "" : "s"; }

// The length comes from tsv.len, so embedded zero bytes are printed as escapes rather than ending
// the text.
void AppendString(std::string &out, const TString *ts) {
  const char *s = getstr(ts);
  out += '"';
  for (size_t i = 0; i < ts->tsv.len; i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        // A byte without a named escape that is not printable becomes a three-digit decimal
        // escape, e.g. byte 7 would be named, byte 200 gives \200.
        if (isprint(c))
          out += static_cast<char>(c);
        else
          Append(out, "\\%03u", c);
    }
  }
  out += '"';
}

void AppendConstant(std::string &out, const Proto *f, int i) {
  // A constant index outside the constant array prints "?" rather than reading it.
  if (i < 0 || i >= f->sizek) {
    out += "?";
    return;
  }
  const TValue *o = &f->k[i];
  switch (ttype(o)) {
    case LUA_TNIL: out += "nil"; break;
    case LUA_TBOOLEAN: out += bvalue(o) ? "true" : "false"; break;
    case LUA_TNUMBER: Append(out, LUA_NUMBER_FMT, static_cast<double>(nvalue(o))); break;
    case LUA_TVECTOR2:
      Append(out, "fv2(%.9g, %.9g)", static_cast<double>(o->value.v[0]),
             static_cast<double>(o->value.v[1]));
      break;
    case LUA_TVECTOR3:
      Append(out, "fv3(%.9g, %.9g, %.9g)", static_cast<double>(o->value.v[0]),
             static_cast<double>(o->value.v[1]), static_cast<double>(o->value.v[2]));
      break;
    case LUA_TSTRING: AppendString(out, rawtsvalue(o)); break;
    default: Append(out, "? type=%d", ttype(o)); break;
  }
}

// Constant operands are shown as -1-index, as luac does: constant 0 gives -1, constant 5 gives -6;
// registers pass through unchanged.
int RK(int x) { return ISK(x) ? (-1 - INDEXK(x)) : x; }

void AppendOperands(std::string &out, Instruction i) {
  OpCode o = GET_OPCODE(i);
  int a = GETARG_A(i), b = GETARG_B(i), c = GETARG_C(i);
  int bx = GETARG_Bx(i), sbx = GETARG_sBx(i);
  switch (getOpMode(o)) {
    case iABC:
      Append(out, "%d", a);
      // B and C appear only when the opcode's mode marks them as used.
      if (getBMode(o) != OpArgN) Append(out, " %d", getBMode(o) == OpArgK ? RK(b) : b);
      if (getCMode(o) != OpArgN) Append(out, " %d", getCMode(o) == OpArgK ? RK(c) : c);
      break;
    case iABx:
      // A Bx that names a constant, as in LOADK, follows the same -1-index convention as RK.
      if (getBMode(o) == OpArgK)
        Append(out, "%d %d", a, -1 - bx);
      else
        Append(out, "%d %d", a, bx);
      break;
    case iAsBx:
      // JMP shows only its offset, since its A is not listed.
      if (o == OP_JMP)
        Append(out, "%d", sbx);
      else
        Append(out, "%d %d", a, sbx);
      break;
  }
}

// The opcode field can hold values past the name table, so this check comes before any
// luaP_opnames lookup.
bool ValidOp(Instruction i) { return static_cast<int>(GET_OPCODE(i)) < NUM_OPCODES; }

void AppendCode(std::string &out, const Proto *f) {
  const Instruction *code = f->code;
  for (int pc = 0; pc < f->sizecode; pc++) {
    Instruction i = code[pc];
    // A missing or short line table yields 0, printed as "[-]".
    int line = (f->lineinfo && pc < f->sizelineinfo) ? f->lineinfo[pc] : 0;
    Append(out, "\t%d\t", pc + 1);
    if (line > 0)
      Append(out, "[%d]\t", line);
    else
      out += "[-]\t";
    if (!ValidOp(i)) {
      // An unknown opcode prints "?" and the raw instruction word in decimal, with no operands.
      Append(out, "%-9s\t%u\n", "?", static_cast<unsigned>(i));
      continue;
    }
    OpCode o = GET_OPCODE(i);
    int b = GETARG_B(i), c = GETARG_C(i), bx = GETARG_Bx(i), sbx = GETARG_sBx(i);
    Append(out, "%-9s\t", luaP_opnames[o]);
    AppendOperands(out, i);
    switch (o) {
      case OP_LOADK:
        out += "\t; ";
        AppendConstant(out, f, bx);
        break;
      case OP_GETUPVAL:
      case OP_SETUPVAL:
        Append(out, "\t; %s",
               (f->sizeupvalues > b && f->upvalues[b]) ? getstr(f->upvalues[b]) : "-");
        break;
      case OP_GETGLOBAL:
      case OP_SETGLOBAL:
        out += "\t; ";
        // The global's name is printed only when the Bx constant is in range and a string.
        if (bx < f->sizek && ttisstring(&f->k[bx]))
          out += svalue(&f->k[bx]);
        else
          out += "?";
        break;
      case OP_GETTABLE:
      case OP_SELF:
        if (ISK(c)) {
          out += "\t; ";
          AppendConstant(out, f, INDEXK(c));
        }
        break;
      case OP_SETTABLE:
      case OP_ADD:
      case OP_SUB:
      case OP_MUL:
      case OP_DIV:
      case OP_POW:
      case OP_EQ:
      case OP_LT:
      case OP_LE:
        if (ISK(b) || ISK(c)) {
          out += "\t; ";
          if (ISK(b))
            AppendConstant(out, f, INDEXK(b));
          else
            out += "-";
          out += " ";
          if (ISK(c))
            AppendConstant(out, f, INDEXK(c));
          else
            out += "-";
        }
        break;
      case OP_JMP:
      case OP_FORLOOP:
      case OP_FORPREP:
        // The target is the next instruction plus sbx, printed 1-based: a JMP at pc 3 with sbx 2
        // shows "to 7".
        Append(out, "\t; to %d", sbx + pc + 2);
        break;
      case OP_CLOSURE:
        // Nested prototypes are identified by address; an out-of-range bx prints a null pointer.
        Append(out, "\t; %p", bx < f->sizep ? static_cast<const void *>(f->p[bx]) : nullptr);
        break;
      case OP_SETLIST:
        // When C is 0 the count sits in the next code word; ++pc consumes it so that word is not
        // listed as an instruction.
        if (c == 0 && pc + 1 < f->sizecode)
          Append(out, "\t; %d", static_cast<int>(code[++pc]));
        else
          Append(out, "\t; %d", c);
        break;
      default:
        break;
    }
    out += "\n";
  }
}

void AppendDebug(std::string &out, const Proto *f) {
  // Constants are numbered from 1, while locals and upvalues below are numbered from 0.
  Append(out, "constants (%d) for %p:\n", f->sizek, static_cast<const void *>(f));
  for (int i = 0; i < f->sizek; i++) {
    Append(out, "\t%d\t", i + 1);
    AppendConstant(out, f, i);
    out += "\n";
  }
  Append(out, "locals (%d) for %p:\n", f->sizelocvars, static_cast<const void *>(f));
  for (int i = 0; i < f->sizelocvars; i++) {
    const LocVar &lv = f->locvars[i];
    Append(out, "\t%d\t%s\t%d\t%d\n", i, lv.varname ? getstr(lv.varname) : "?", lv.startpc + 1,
           lv.endpc + 1);
  }
  Append(out, "upvalues (%d) for %p:\n", f->sizeupvalues, static_cast<const void *>(f));
  // A null upvalue array stops after the header even when sizeupvalues is nonzero.
  if (f->upvalues == nullptr) return;
  for (int i = 0; i < f->sizeupvalues; i++)
    Append(out, "\t%d\t%s\n", i, f->upvalues[i] ? getstr(f->upvalues[i]) : "?");
}

void AppendFunction(std::string &out, const Proto *f, bool full) {
  // A source starting with '@' or '=' loses that prefix, one starting with the escape byte is
  // shown as "(bstring)", any other as "(string)"; a null source prints "?".
  const char *s = f->source ? getstr(f->source) : "=?";
  if (*s == '@' || *s == '=')
    s++;
  else if (*s == '\033')
    s = "(bstring)";
  else
    s = "(string)";
  Append(out, "\n%s <%s:%d,%d> (%d instruction%s, %d bytes at %p)\n",
         f->linedefined == 0 ? "main" : "function", s, f->linedefined, f->lastlinedefined,
         f->sizecode, Plural(f->sizecode), static_cast<int>(f->sizecode * sizeof(Instruction)),
         static_cast<const void *>(f));
  Append(out, "%d%s param%s, %d slot%s, %d upvalue%s, ", f->numparams, f->is_vararg ? "+" : "",
         Plural(f->numparams), f->maxstacksize, Plural(f->maxstacksize), f->nups,
         Plural(f->nups));
  Append(out, "%d local%s, %d constant%s, %d function%s\n", f->sizelocvars,
         Plural(f->sizelocvars), f->sizek, Plural(f->sizek), f->sizep, Plural(f->sizep));
  AppendCode(out, f);
  if (full) AppendDebug(out, f);
  // Nested functions follow their parent's code and tables, depth first.
  for (int i = 0; i < f->sizep; i++) AppendFunction(out, f->p[i], full);
}

}  // namespace

std::string ListProto(const Proto *f, bool full) {
  std::string out;
  AppendFunction(out, f, full);
  return out;
}

std::string ListInstruction(const Proto *f, int pc) {
  if (pc < 0 || pc >= f->sizecode) return "";
  Instruction i = f->code[pc];
  // An invalid opcode gives "?" with no operands.
  if (!ValidOp(i)) return "?";
  std::string out = luaP_opnames[GET_OPCODE(i)];
  out += ' ';
  AppendOperands(out, i);
  return out;
}

std::string ListCode(const Proto *f) {
  std::string out;
  // Only this function's instructions are listed; an out-of-range pc cannot occur here, so no line
  // is empty.
  for (int pc = 0; pc < f->sizecode; pc++) {
    out += ListInstruction(f, pc);
    out += '\n';
  }
  return out;
}

}  // namespace scripttest
