#!/usr/bin/python3
"""Checks the image's disassembly for two faults a QEMU run cannot show.

    check_cp15_barriers.py --elf IMAGE.elf --objdump OBJDUMP

1. CP15 barriers behind a control-register write.  On ARMv7 the CP15
   barrier operations (c7, c10, 4 DSB; c7, c10, 5 DMB; c7, c5, 4 ISB) are
   undefined while CP15BEN (bit 5) is clear in the control register of the
   running mode (SCTLR, or HSCTLR in HYP mode), and a write of that register
   takes effect only after an ISB instruction.  So after a write of SCTLR
   (mcr p15, 0, rX, c1, c0, 0) or HSCTLR (mcr p15, 4, rX, c1, c0, 0) no CP15
   barrier may come before an ISB instruction: QEMU executes it anyway, a
   processor may take an undefined-instruction exception (and with no
   vectors the boot hangs).
   A write is left out when its value is the same register's value, read
   in the same straight-line code and changed only by orr or bic of
   immediates without bit 5: it cannot change CP15BEN.
   Covered: every function of the image, in address order, following the
   straight-line code and forward branches within the function (what
   reaches a branch target is merged into the state there); a return or
   an unconditional branch ends a path, a backward branch is not followed
   (no loop here writes a control register), and a call (bl) is checked as
   the function it calls.

2. No TLB operation without a virtual memory system.  caches_on_v7 and
   caches_off_v7 also serve processors without VMSA (ARMv7-R, ID_MMFR0[3:0]
   = 0), which have no TLB.  Each is run here, from its disassembly, with
   ID_MMFR0 = 0 and with ID_MMFR0 = 3 (VMSAv7): with 0 no TLB operation
   (CRn = c8) may be reached, with 3 one must be.  The run follows the
   condition flags of mov, and, orr, bic, tst, teq and cmp with immediates
   and of registers it knows; a call (bl) is taken to return and to change
   r0-r3, r12 and the flags, as the procedure-call standard allows; a
   condition it cannot decide on a TLB operation or a branch is a problem.

Prints one line per problem and exits 1 if there is any.
"""

import argparse
import re
import subprocess
import sys

INSN = re.compile(r"^\s*([0-9a-f]+):\t([0-9a-f]{8}) \t(\S+)\s*(.*)$")
FUNC = re.compile(r"^([0-9a-f]{8}) <([^>]+)>:$")
NO_S = ("b", "bl", "blx", "bx", "mcr", "mrc", "tst", "teq", "cmp")
CONDS = ("eq", "ne", "cs", "hs", "cc", "lo", "mi", "pl", "vs", "vc",
         "hi", "ls", "ge", "lt", "gt", "le", "al")

# objdump's operands for the CP15 accesses that matter here.
CONTROL_REGS = {"15, 0, {r}, cr1, cr0, {{0}}": "SCTLR", "15, 4, {r}, cr1, cr0, {{0}}": "HSCTLR"}
BARRIERS = {"cr7, cr10, {4}": "DSB", "cr7, cr10, {5}": "DMB", "cr7, cr5, {4}": "ISB"}
ID_MMFR0 = "cr0, cr1, {4}"


def split_cond(mnemonic, base_names):
    """(base, condition, sets_flags) if mnemonic is one of base_names with a
    condition (and, but for branches and coprocessor moves, an s)."""
    for base in sorted(base_names, key=len, reverse=True):
        if not mnemonic.startswith(base):
            continue
        rest = mnemonic[len(base):]
        sets = False
        if base not in NO_S and rest.endswith("s") and rest[:-1] in CONDS + ("",):
            sets, rest = True, rest[:-1]
        if rest in CONDS + ("",):
            return base, rest or "al", sets
    return None


def disassemble(objdump, elf):
    """{function: [(address, mnemonic, operands)]} for every function."""
    out = subprocess.run([objdump, "-d", elf], check=True, capture_output=True, text=True).stdout
    functions, current = {}, None
    for line in out.splitlines():
        m = FUNC.match(line)
        if m:
            current = functions.setdefault(m.group(2), [])
            continue
        m = INSN.match(line)
        if m and current is not None:
            operands = m.group(4).split(";")[0].split("@")[0].strip()
            current.append((int(m.group(1), 16), m.group(3), operands))
    return functions


def coproc(operands):
    """(register operand, rest) of an mcr/mrc: '15, 0, r0, cr1, cr0, {0}'."""
    parts = [p.strip() for p in operands.split(",")]
    if len(parts) != 6:
        return None, None
    return parts[2], ", ".join(parts[3:])


def control_reg(operands):
    reg, _ = coproc(operands)
    for pattern, name in CONTROL_REGS.items():
        if reg is not None and operands == pattern.format(r=reg):
            return name
    return None


def branch_target(operands):
    m = re.match(r"^([0-9a-f]+)\b", operands)
    return int(m.group(1), 16) if m else None


def ends_path(mnemonic, operands):
    """A return or an unconditional jump: nothing falls through."""
    if re.match(r"^(pop|ldm(ia|fd|ib|ed|da|fa|db|ea)?)$", mnemonic):
        return "pc" in operands
    base = split_cond(mnemonic, ("b", "bx", "mov", "sub", "add", "eret"))
    if base is None or base[1] != "al":
        return False
    name = base[0]
    if name in ("b", "bx", "eret"):
        return True
    return operands.startswith("pc,")


def merge(a, b):
    """State: (pending write or None, {register: control register read})."""
    if a is None:
        return b
    if b is None:
        return a
    pending = a[0] or b[0]
    known = {r: v for r, v in a[1].items() if b[1].get(r) == v}
    return pending, known


def immediate(operands):
    m = re.search(r"#(-?\d+)", operands)
    return int(m.group(1)) & 0xFFFFFFFF if m else None


def check_barriers(name, insns, problems):
    incoming = {}
    state = (None, {})
    for address, mnemonic, operands in insns:
        if address in incoming:
            state = merge(state, incoming.pop(address))
        if state is None:
            continue
        pending, known = state
        known = dict(known)
        if mnemonic == "isb":
            pending = None
        elif split_cond(mnemonic, ("mrc",)):
            reg, _ = coproc(operands)
            which = control_reg(operands)
            known.pop(reg, None)
            if which and split_cond(mnemonic, ("mrc",))[1] == "al":
                known[reg] = which
        elif split_cond(mnemonic, ("mcr",)):
            reg, rest = coproc(operands)
            which = control_reg(operands)
            if which and known.get(reg) != which:
                pending = (address, which)
            elif rest in BARRIERS and pending:
                problems.append(f"{name}+0x{address - insns[0][0]:x} (0x{address:x}): CP15 "
                                f"{BARRIERS[rest]} after the {pending[1]} write at "
                                f"0x{pending[0]:x} with no ISB instruction between")
        elif split_cond(mnemonic, ("bl", "blx")):
            known = {}
        else:
            # Any other instruction that writes a register: the register
            # keeps its read value only through orr/bic without bit 5.
            dest = operands.split(",")[0].strip()
            alu = split_cond(mnemonic, ("orr", "bic"))
            imm = immediate(operands)
            if dest in known:
                keeps = alu and imm is not None and not imm & 0x20 and \
                    operands.startswith(f"{dest}, {dest}, #")
                if not keeps:
                    known.pop(dest)
        state = (pending, known)
        cond = split_cond(mnemonic, ("b",))
        target = branch_target(operands) if cond else None
        if cond and target is not None and target > address and \
                any(a == target for a, _, _ in insns):
            incoming[target] = merge(incoming.get(target), state)
        if ends_path(mnemonic, operands):
            state = None


# --- 2. The ARMv7 routines run without VMSA ----------------------------------

def cond_holds(cond, flags):
    if cond == "al":
        return True
    z, n = flags.get("z"), flags.get("n")
    if cond in ("eq", "ne"):
        return None if z is None else (z if cond == "eq" else not z)
    if cond in ("mi", "pl"):
        return None if n is None else (n if cond == "mi" else not n)
    return None


def run_routine(name, insns, id_mmfr0):
    """(TLB operations reached, problem or None) for one run."""
    index = {a: i for i, (a, _, _) in enumerate(insns)}
    regs, flags, tlb_ops, i, steps = {}, {}, 0, 0, 0
    while i < len(insns) and steps < 1000:
        steps += 1
        address, mnemonic, operands = insns[i]
        where = f"{name}+0x{address - insns[0][0]:x}"
        ops = [o.strip() for o in operands.split(",")]
        parsed = None
        for group in (("mrc", "mcr"), ("bl",), ("b",), ("mov", "mvn"),
                      ("and", "orr", "bic"), ("tst", "teq", "cmp")):
            parsed = split_cond(mnemonic, group)
            if parsed:
                break
        if parsed is None:
            # Anything else changes at most its first operand.
            regs.pop(ops[0], None)
            i += 1
            continue
        base, cond, sets = parsed
        holds = cond_holds(cond, flags)
        if base == "mcr" and coproc(operands)[1].startswith("cr8,"):
            if holds is None:
                return tlb_ops, f"{where}: a TLB operation under a condition the run cannot decide"
            tlb_ops += bool(holds)
        if base in ("b", "bl") and holds is None:
            return tlb_ops, f"{where}: a branch the run cannot decide"
        if holds is False:
            i += 1
            continue
        if base == "b":
            target = branch_target(operands)
            if target not in index:
                return tlb_ops, f"{where}: a branch out of the routine"
            i = index[target]
            continue
        if base == "bl":
            for r in ("r0", "r1", "r2", "r3", "ip", "lr"):
                regs.pop(r, None)
            flags = {}
        elif base == "mrc":
            reg, rest = coproc(operands)
            regs.pop(reg, None)
            if rest == ID_MMFR0:
                regs[reg] = id_mmfr0
        elif base in ("mov", "mvn"):
            if ops[1] in ("pc",) or ops[0] == "pc":
                return tlb_ops, None
            value = immediate(ops[1]) if ops[1].startswith("#") else regs.get(ops[1])
            if value is not None and base == "mvn":
                value = ~value & 0xFFFFFFFF
            regs.pop(ops[0], None)
            if value is not None:
                regs[ops[0]] = value
        elif base in ("and", "orr", "bic", "tst", "teq", "cmp"):
            src = ops[1] if base in ("and", "orr", "bic") else ops[0]
            imm = immediate(operands)
            value = regs.get(src)
            result = None
            if value is not None and imm is not None:
                result = {"and": value & imm, "tst": value & imm, "orr": value | imm,
                          "bic": value & ~imm, "teq": value ^ imm,
                          "cmp": (value - imm) & 0xFFFFFFFF}[base]
            if base in ("and", "orr", "bic"):
                regs.pop(ops[0], None)
                if result is not None:
                    regs[ops[0]] = result & 0xFFFFFFFF
            if sets or base in ("tst", "teq", "cmp"):
                flags = {} if result is None else {"z": result == 0, "n": bool(result >> 31)}
        i += 1
    return tlb_ops, f"{name}: the run did not reach a return"


def check_no_vmsa(functions, problems):
    for name in ("caches_on_v7", "caches_off_v7"):
        insns = functions.get(name)
        if not insns:
            problems.append(f"no function {name} in the image")
            continue
        for id_mmfr0, want in ((0, False), (3, True)):
            tlb_ops, problem = run_routine(name, insns, id_mmfr0)
            if problem:
                problems.append(f"{problem} (ID_MMFR0 = {id_mmfr0})")
            elif bool(tlb_ops) != want:
                problems.append(f"{name} with ID_MMFR0 = {id_mmfr0}: {tlb_ops} TLB operations, "
                                f"want {'at least one' if want else 'none'}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--elf", required=True)
    parser.add_argument("--objdump", required=True)
    args = parser.parse_args()
    functions = disassemble(args.objdump, args.elf)
    problems = []
    for name, insns in functions.items():
        check_barriers(name, insns, problems)
    check_no_vmsa(functions, problems)
    for problem in problems:
        print(f"check_cp15_barriers: {problem}")
    if problems:
        return 1
    print(f"check_cp15_barriers: {len(functions)} functions: no CP15 barrier behind an "
          "unsynchronised control-register write; no TLB operation without VMSA")
    return 0


if __name__ == "__main__":
    sys.exit(main())
