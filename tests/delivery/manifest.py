#!/usr/bin/python3
"""manifest.py IMAGE: reads the application manifest (RT_MANIFEST 1) out of
a PE image and checks what the programs rely on: they run as invoker (which
also ends file virtualization), name Windows 7 to 11 as supported, and are
DPI aware. Prints one line per check; exits 1 when one fails."""
import struct
import sys
import xml.etree.ElementTree as ET

RT_MANIFEST = 24
SUPPORTED = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}


def read_manifest(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    rsrc_rva, rsrc_size = struct.unpack_from("<II", data, directories + 2 * 8)
    table = optional + optional_size

    def offset(rva):
        for i in range(sections):
            vsize, vaddr, rawsize, rawptr = struct.unpack_from("<IIII", data, table + i * 40 + 8)
            if vaddr <= rva < vaddr + max(vsize, rawsize):
                return rva - vaddr + rawptr
        raise ValueError("RVA %#x outside the sections" % rva)

    base = offset(rsrc_rva)

    def entries(at):
        named, ids = struct.unpack_from("<HH", data, base + at + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + at + 16 + i * 8)
            yield name, target

    def find(at, wanted):
        for name, target in entries(at):
            if not name & 0x80000000 and name == wanted:
                return target
        return None

    types = find(0, RT_MANIFEST)
    if types is None or not types & 0x80000000:
        return None
    ids = find(types & 0x7FFFFFFF, 1)
    if ids is None or not ids & 0x80000000:
        return None
    # The first language of resource 1.
    _, leaf = next(entries(ids & 0x7FFFFFFF))
    rva, size = struct.unpack_from("<II", data, base + leaf)
    return data[offset(rva):offset(rva) + size]


def main():
    image = sys.argv[1]
    with open(image, "rb") as f:
        text = read_manifest(f.read())
    failures = 0

    def check(what, ok):
        nonlocal failures
        print(("ok   - " if ok else "FAIL - ") + what)
        failures += 0 if ok else 1

    check("%s carries a manifest (RT_MANIFEST 1)" % image, text is not None)
    if text is None:
        return 1
    root = ET.fromstring(text)
    levels = [e.get("level") for e in root.iter() if e.tag.endswith("}requestedExecutionLevel")]
    check("  runs as invoker (no virtualization): %s" % levels, levels == ["asInvoker"])
    found = {e.get("Id").lower() for e in root.iter() if e.tag.endswith("}supportedOS")}
    for guid, name in SUPPORTED.items():
        check("  supports %s" % name, guid in found)
    aware = [e.text.strip().lower() for e in root.iter()
             if e.tag.endswith("}dpiAware") or e.tag.endswith("}dpiAwareness")]
    check("  is DPI aware: %s" % aware, bool(aware) and all(a in ("true", "system") for a in aware))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
