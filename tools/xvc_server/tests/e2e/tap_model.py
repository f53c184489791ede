"""A JTAG chain as IEEE 1149.1 describes it, the test's own oracle.

Devices are (IDCODE, IR length) listed from TDO. Test-Logic-Reset loads the
IDCODE instruction (all ones but bit 0); the all-ones instruction and every
other one select the 1-bit BYPASS register, which captures 0. Capture-IR
loads ...01. TDO is the bit leaving the chain before each rising TCK edge
while shifting, else 0.
"""

# state -> (next with TMS 0, next with TMS 1)
NEXT = {
    "TLR": ("RTI", "TLR"), "RTI": ("RTI", "SDS"),
    "SDS": ("CDR", "SIS"), "CDR": ("SDR", "E1D"), "SDR": ("SDR", "E1D"),
    "E1D": ("PDR", "UDR"), "PDR": ("PDR", "E2D"), "E2D": ("SDR", "UDR"), "UDR": ("RTI", "SDS"),
    "SIS": ("CIR", "TLR"), "CIR": ("SIR", "E1I"), "SIR": ("SIR", "E1I"),
    "E1I": ("PIR", "UIR"), "PIR": ("PIR", "E2I"), "E2I": ("SIR", "UIR"), "UIR": ("RTI", "SDS"),
}


class _Dev:
    def __init__(self, idcode, irlen):
        self.idcode, self.irlen = idcode, irlen
        self.idcode_instr = ((1 << irlen) - 1) & ~1
        self.ir = self.idcode_instr
        self.ir_bits = []  # shift stage, index 0 = the bit next out
        self.dr_bits = []


class TapChain:
    def __init__(self, devices_from_tdo):
        self.devs = [_Dev(i, l) for i, l in devices_from_tdo]
        self.state = "TLR"

    def clock(self, tms, tdi):
        tdo = 0
        if self.state in ("SDR", "SIR"):
            ir = self.state == "SIR"
            carry = tdi
            # From the TDI end towards TDO: each register takes the bit of
            # its neighbour and passes its first bit on.
            for d in reversed(self.devs):
                bits = d.ir_bits if ir else d.dr_bits
                out = bits.pop(0)
                bits.append(carry)
                carry = out
            tdo = carry
        self.state = NEXT[self.state][tms]
        for d in self.devs:
            if self.state == "TLR":
                d.ir = d.idcode_instr
            elif self.state == "CIR":
                d.ir_bits = [1, 0] + [0] * (d.irlen - 2)
            elif self.state == "UIR":
                d.ir = sum(b << i for i, b in enumerate(d.ir_bits))
            elif self.state == "CDR":
                if d.ir == d.idcode_instr:
                    d.dr_bits = [(d.idcode >> i) & 1 for i in range(32)]
                else:
                    d.dr_bits = [0]
        return tdo

    def shift(self, nbits, tms, tdi):
        out = bytearray((nbits + 7) // 8)
        for i in range(nbits):
            b = self.clock((tms[i // 8] >> (i % 8)) & 1, (tdi[i // 8] >> (i % 8)) & 1)
            out[i // 8] |= b << (i % 8)
        return bytes(out)
