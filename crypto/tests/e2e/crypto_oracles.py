"""Compares the CRYPTO library, driven through crypto_cli, with independent
implementations: Python's hashlib, hmac and integers, and the openssl tool.

Usage: crypto_oracles.py CRYPTO_CLI [hash|hmac|cipher|mp ...]
"""
import hashlib
import hmac
import os
import random
import subprocess
import sys
import tempfile

CLI = sys.argv[1]
GROUPS = sys.argv[2:] or ["hash", "hmac", "cipher", "mp"]
RND = random.Random(int(os.environ.get("CRYPTO_ORACLE_SEED", "20261214")))

HASHES = ["md5", "md5-sha1", "ripemd160", "sha1", "sha224", "sha256", "sha384", "sha512",
          "sha512_224", "sha512_256", "sha3_224", "sha3_256", "sha3_384", "sha3_512", "sm3"]
# Block sizes decide where the padding boundaries lie.
BLOCK = {"md5": 64, "md5-sha1": 64, "ripemd160": 64, "sha1": 64, "sha224": 64, "sha256": 64,
         "sha384": 128, "sha512": 128, "sha512_224": 128, "sha512_256": 128, "sha3_224": 144,
         "sha3_256": 136, "sha3_384": 104, "sha3_512": 72, "sm3": 64}
# Names the openssl tool knows them by.
OPENSSL_NAME = {"md5": "md5", "md5-sha1": "md5-sha1", "ripemd160": "ripemd160", "sha1": "sha1",
                "sha224": "sha224", "sha256": "sha256", "sha384": "sha384", "sha512": "sha512",
                "sha512_224": "sha512-224", "sha512_256": "sha512-256", "sha3_224": "sha3-224",
                "sha3_256": "sha3-256", "sha3_384": "sha3-384", "sha3_512": "sha3-512",
                "sm3": "sm3"}

failures = []
passed = 0


def run_cli(commands):
    out = subprocess.run([CLI], input="\n".join(commands) + "\n", capture_output=True,
                         text=True, check=True).stdout.split("\n")
    return out[:len(commands)]


def check(commands, expected):
    global passed
    for cmd, exp, got in zip(commands, expected, run_cli(commands)):
        if exp == got:
            passed += 1
        else:
            failures.append("%s\n    expected %s\n    got      %s" % (cmd[:120], exp, got))


def hexarg(data):
    return data.hex() or "-"


def openssl(args, data=b""):
    return subprocess.run(["openssl"] + args, input=data, capture_output=True,
                          check=True).stdout


def test_hash():
    cmds, exp = [], []
    for alg in HASHES:
        b = BLOCK[alg]
        # Around the padding boundaries: the length field fits or spills over.
        sizes = sorted({0, 1, 3, b - 17, b - 16, b - 9, b - 8, b - 1, b, b + 1, 2 * b - 9,
                        2 * b, 2 * b + 1, RND.randrange(1, 2000)})
        for n in sizes:
            data = RND.randbytes(n)
            digest = hashlib.new(alg, data).digest()
            for chunk in (0, 1, 7, b - 1, b + 1):
                cmds.append("hash %s %s %d" % (alg, hexarg(data), chunk))
                exp.append(digest.hex())
        # Truncated digests: every length up to the full size.
        data = RND.randbytes(100)
        digest = hashlib.new(alg, data).digest()
        for length in range(0, len(digest) + 1):
            cmds.append("hash %s %s 0 %d" % (alg, data.hex(), length))
            exp.append(digest[:length].hex())
        cmds.append("hash %s %s 0 %d" % (alg, data.hex(), len(digest) + 50))
        exp.append(digest.hex())
    check(cmds, exp)

    # Multi-megabyte input from a file, fed in odd pieces, against openssl dgst.
    path, _ = big_file()
    try:
        cmds, exp = [], []
        for alg in HASHES:
            chunk = RND.choice([1000003, 65537, 4093])
            cmds.append("hashfile %s %s %d" % (alg, path, chunk))
            out = openssl(["dgst", "-" + OPENSSL_NAME[alg], "-r", path]).decode()
            exp.append(out.split()[0])
        check(cmds, exp)
    finally:
        os.unlink(path)


def big_file():
    with tempfile.NamedTemporaryFile(delete=False) as f:
        data = RND.randbytes(3 * 1024 * 1024 + 5)
        f.write(data)
        return f.name, data


def test_hmac():
    # Multi-megabyte message from a file, fed in odd pieces.
    path, data = big_file()
    try:
        cmds, exp = [], []
        for alg in HASHES:
            if alg == "md5-sha1":
                continue
            key = RND.randbytes(RND.choice([16, 200]))
            cmds.append("hmacfile %s %s %s %d" % (alg, key.hex(), path,
                                                  RND.choice([1000003, 65537, 4093])))
            exp.append(hmac.new(key, data, alg).hexdigest())
        check(cmds, exp)
    finally:
        os.unlink(path)

    cmds, exp = [], []
    for alg in HASHES:
        if alg == "md5-sha1":
            continue
        b = BLOCK[alg]
        for klen in sorted({0, 1, 16, b - 1, b, b + 1, 2 * b + 3}):
            key = RND.randbytes(klen)
            data = RND.randbytes(RND.randrange(0, 3 * b))
            mac = hmac.new(key, data, alg).digest()
            cmds.append("hmac %s %s %s %d" % (alg, hexarg(key), hexarg(data), RND.randrange(1, b)))
            exp.append(mac.hex())
        # NULL key: the same MAC as an empty key.
        data = RND.randbytes(50)
        cmds.append("hmac %s null %s 0" % (alg, data.hex()))
        exp.append(hmac.new(b"", data, alg).hexdigest())
        # Truncated MAC.
        key = RND.randbytes(20)
        mac = hmac.new(key, data, alg).digest()
        cmds.append("hmac %s %s %s 0 %d" % (alg, key.hex(), data.hex(), len(mac) // 2))
        exp.append(mac[:len(mac) // 2].hex())
        # openssl mac as a second, independent implementation.
        key = RND.randbytes(RND.randrange(1, 2 * b))
        cmds.append("hmac %s %s %s 0" % (alg, key.hex(), data.hex()))
        out = openssl(["mac", "-digest", OPENSSL_NAME[alg], "-macopt", "hexkey:" + key.hex(),
                       "HMAC"], data)
        exp.append(out.decode().strip().lower())
    check(cmds, exp)


def test_cipher():
    variants = [("aes", 16, "aes-128-ecb", []), ("aes", 24, "aes-192-ecb", []),
                ("aes", 32, "aes-256-ecb", []),
                ("tdes", 8, "des-ecb", ["-provider", "legacy", "-provider", "default"]),
                ("tdes", 16, "des-ede-ecb", []), ("tdes", 24, "des-ede3-ecb", [])]
    cmds, exp = [], []
    for alg, klen, name, extra in variants:
        bs = 16 if alg == "aes" else 8
        for _ in range(2):
            key = RND.randbytes(klen)
            # ECB without padding: openssl treats every block on its own, so
            # one run answers for all of them.
            blocks = [RND.randbytes(bs) for _ in range(8)]
            for direction, flag in (("enc", "-e"), ("dec", "-d")):
                out = openssl(["enc", flag, "-" + name, "-nopad", "-K", key.hex()] + extra,
                              b"".join(blocks))
                for i, block in enumerate(blocks):
                    cmds.append("cipher %s %s %s %s" % (alg, direction, key.hex(), block.hex()))
                    exp.append(out[i * bs:(i + 1) * bs].hex())
    check(cmds, exp)


def tdiv(a, b):
    q = abs(a) // abs(b)
    r = abs(a) % abs(b)
    return (-q if (a < 0) != (b < 0) else q), (-r if a < 0 else r)


def fmt(v):
    return "-%x" % -v if v < 0 else "%x" % v


def rand_int(max_bits, signed=True):
    kind = RND.random()
    bits = RND.randrange(1, max_bits + 1)
    if kind < 0.1:
        v = 0
    elif kind < 0.2:
        v = 1
    elif kind < 0.3:
        v = (1 << bits) - 1  # all ones: the carries run the whole length
    elif kind < 0.4:
        v = 1 << (bits - 1)
    else:
        v = RND.getrandbits(bits)
    return -v if signed and RND.random() < 0.3 else v


def test_mp():
    cmds, exp = [], []

    def case(cmd, value):
        cmds.append(cmd)
        exp.append(value)

    for _ in range(300):
        a, b = rand_int(4096), rand_int(4096)
        if RND.random() < 0.1:
            b = a
        case("mp add %s %s" % (fmt(a), fmt(b)), fmt(a + b))
        case("mp sub %s %s" % (fmt(a), fmt(b)), fmt(a - b))
        case("mp mul %s %s" % (fmt(a), fmt(b)), fmt(a * b))
        case("mp sqr %s" % fmt(a), fmt(a * a))
        case("mp add_self %s" % fmt(a), fmt(a + a))
        case("mp sub_self %s" % fmt(a), "0")
        case("mp mul_self %s" % fmt(a), fmt(a * a))
        n = RND.randrange(0, 200)
        case("mp shl %s %d" % (fmt(a), n), fmt(a << n if a >= 0 else -((-a) << n)))
        case("mp shr %s %d" % (fmt(a), n), fmt(a >> n if a >= 0 else -((-a) >> n)))
        # Division: divisors of every length, also longer than the dividend.
        m = rand_int(RND.choice([32, 64, 96, 2048, 4096]))
        if m == 0:
            case("mp divmod %s 0" % fmt(a), "error: -401")
            continue
        q, r = tdiv(a, m)
        case("mp divmod %s %s" % (fmt(a), fmt(m)), "%s %s %s" % (fmt(q), fmt(r), fmt(m)))
        case("mp mod %s %s" % (fmt(a), fmt(m)), fmt(r))
        case("mp divmod_qm %s %s" % (fmt(a), fmt(m)), "%s %s" % (fmt(q), fmt(r)))
        if a != 0:
            case("mp divmod_self %s" % fmt(a), "1")
        mm = abs(m)
        ua, ub = abs(a), abs(b)
        case("mp modmul %s %s %s" % (fmt(ua), fmt(ub), fmt(mm)), fmt(ua * ub % mm))
        case("mp modsqr %s %s" % (fmt(ua), fmt(mm)), fmt(ua * ua % mm))
        case("mp modmul_self %s %s" % (fmt(ua), fmt(mm)), fmt(ua * ua % mm))
    # Quotient limbs whose first estimate is too large: divisor top limb just
    # above a power of two, dividend limbs all ones.
    for k in range(2, 40):
        m = (1 << (32 * k - 1)) + RND.getrandbits(32 * k - 33)
        a = (1 << (32 * (k + 3))) - 1
        q, r = tdiv(a, m)
        case("mp divmod %s %s" % (fmt(a), fmt(m)), "%s %s %s" % (fmt(q), fmt(r), fmt(m)))
    # Exponentiation: a few with full-size exponents, more with short ones.
    for i in range(24):
        mbits = RND.choice([32, 64, 512, 1024, 4096])
        m = RND.getrandbits(mbits) | 1
        if i == 0:
            m = 1
        ebits = 4096 if i < 2 else RND.randrange(0, 300)
        e = RND.getrandbits(ebits) if ebits else 0
        base = rand_int(4096)
        case("mp modexp %s %s %s" % (fmt(base), fmt(e), fmt(m)), fmt(pow(base, e, m)))
        # The exponent is the base's own record.
        x = RND.getrandbits(RND.randrange(1, 200))
        case("mp modexp_self %s %s" % (fmt(x), fmt(m)), fmt(pow(x, x, m)))
    check(cmds, exp)


for group in GROUPS:
    globals()["test_" + group]()

for f in failures[:20]:
    print("MISMATCH " + f)
print("%d passed, %d failed" % (passed, len(failures)))
sys.exit(1 if failures else 0)
