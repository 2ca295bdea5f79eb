#!/usr/bin/python3
"""Builds the installer package with wixl, with its Japanese texts intact.

    build-msi.py WXS OUTPUT ARCH VERSION BINDIR

ARCH is x64 or x86; BINDIR holds Kestrelon.exe and Kestrelon9x.exe.

wixl 0.101 (msitools) writes non-ASCII strings into the package's string
pool with lengths that do not match their bytes: every later string then
reads shifted (a service description came out as "DesktopFolder"), and a
name that starts with ASCII letters and goes on in Japanese crashes it. So
each Japanese text is handed to wixl as an ASCII stand-in of the same
length in code page 932 bytes, and the stand-ins are then overwritten in
place with the code page 932 bytes, in the string data and in the summary
information. Lengths stay as wixl recorded them, so nothing else moves.
wixl also leaves the string pool's code page at 0 (neutral) whatever the
source says; it is set to 932 here.

wixl has no INI file search, so the two searches that tell whether settings
exist (HostName and CheckCount of Kestrelon.ini in the Windows directory,
the condition of the ServiceStart component) are added as IniLocator and
AppSearch rows with msibuild.

wixl has no element for the service's recovery actions, so the package's
MsiServiceConfigFailureActions table (Windows Installer 5.0, applied by the
MsiConfigureServices action) is added with msibuild, with the values
"Kestrelon -a" sets (service/registration.h).
"""
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import olefile  # Debian's python3-olefile

CODEPAGE = 932

WIX_NS = "http://schemas.microsoft.com/wix/2006/wi"


def stand_in(index, length):
    # "Jp<n>J" cannot be the start of another stand-in, and the "q" padding
    # keeps the byte length; no other string of the package has this shape.
    head = "Jp%dJ" % index
    if length < len(head):
        raise SystemExit("build-msi: Japanese text too short for a stand-in")
    return head + "q" * (length - len(head))


def stream_name(encoded):
    """The plain name of a package stream (table streams are stored with
    two name characters packed into one)."""
    def letter(x):
        return "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._"[x]
    name = ""
    for ch in encoded:
        c = ord(ch)
        if 0x3800 <= c < 0x4800:
            name += letter((c - 0x3800) & 0x3F) + letter(((c - 0x3800) >> 6) & 0x3F)
        elif 0x4800 <= c < 0x4840:
            name += letter(c - 0x4800)
        elif c != 0x4840:  # the mark of a table stream
            name += ch
    return name


def recovery_queries():
    """SQL that adds the service's recovery actions as -a sets them: restart
    after the delay, so many times, then nothing, the count starting again
    after the reset period."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service",
                          "registration.h")
    with open(header, encoding="utf-8") as f:
        text = f.read()

    def constant(name):
        found = re.search(r"\b%s\s*=\s*(\d+)" % name, text)
        if not found:
            raise SystemExit("build-msi: %s not found in %s" % (name, header))
        return int(found.group(1))

    delay, count = constant("kRestartDelayMs"), constant("kRestartCount")
    reset = constant("kFailureResetSeconds")
    actions = "[~]".join(["1"] * count + ["0"])
    delays = "[~]".join([str(delay)] * count + ["0"])
    return [
        "CREATE TABLE `MsiServiceConfigFailureActions` ("
        "`MsiServiceConfigFailureActions` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL, "
        "`Event` SHORT NOT NULL, `ResetPeriod` LONG, `RebootMessage` CHAR(255) LOCALIZABLE, "
        "`Command` CHAR(255), `Actions` CHAR(255), `DelayActions` CHAR(255), "
        "`Component_` CHAR(72) NOT NULL PRIMARY KEY `MsiServiceConfigFailureActions`)",
        # Event 1: when the service is installed.
        "INSERT INTO `MsiServiceConfigFailureActions` (`MsiServiceConfigFailureActions`, "
        "`Name`, `Event`, `ResetPeriod`, `Actions`, `DelayActions`, `Component_`) VALUES "
        "('KestrelonRecovery', 'Kestrelon', 1, %d, '%s', '%s', 'ServiceProgram')"
        % (reset, actions, delays),
        # Between InstallServices (5800) and StartServices (5900).
        "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) "
        "VALUES ('MsiConfigureServices', 5850)",
    ]


def settings_queries(tables):
    """SQL that sets KESTRELON_HOSTS and KESTRELON_INTERVAL from the
    settings file when it holds those keys (raw values, type 2), before the
    components' conditions are evaluated."""
    queries = []
    if "IniLocator" not in tables:
        queries.append(
            "CREATE TABLE `IniLocator` (`Signature_` CHAR(72) NOT NULL, "
            "`FileName` CHAR(255) NOT NULL, `Section` CHAR(96) NOT NULL, `Key` CHAR(128) NOT NULL, "
            "`Field` SHORT, `Type` SHORT PRIMARY KEY `Signature_`)")
    if "AppSearch" not in tables:
        queries.append(
            "CREATE TABLE `AppSearch` (`Property` CHAR(72) NOT NULL, "
            "`Signature_` CHAR(72) NOT NULL PRIMARY KEY `Property`, `Signature_`)")
    for prop, sig, key in (("KESTRELON_HOSTS", "KestrelonHostsIni", "HostName"),
                           ("KESTRELON_INTERVAL", "KestrelonIntervalIni", "CheckCount")):
        queries.append(
            "INSERT INTO `IniLocator` (`Signature_`, `FileName`, `Section`, `Key`, `Type`) "
            "VALUES ('%s', 'Kestrelon.ini', 'Kestrelon', '%s', 2)" % (sig, key))
        queries.append(
            "INSERT INTO `AppSearch` (`Property`, `Signature_`) VALUES ('%s', '%s')" % (prop, sig))
    queries.append("UPDATE `Component` SET `Condition` = 'KESTRELON_HOSTS AND KESTRELON_INTERVAL' "
                   "WHERE `Component` = 'ServiceStart'")
    for sequence in ("InstallExecuteSequence", "InstallUISequence"):
        if ("AppSearch", sequence) not in tables:
            queries.append(
                "INSERT INTO `%s` (`Action`, `Sequence`) VALUES ('AppSearch', 50)" % sequence)
    return queries


def package_tables(output):
    """The tables the package has, and which sequences hold AppSearch."""
    found = set()
    names = subprocess.run(["msiinfo", "tables", output], check=True, capture_output=True,
                           text=True).stdout.split()
    found.update(names)
    for sequence in ("InstallExecuteSequence", "InstallUISequence"):
        if sequence not in names:
            continue
        rows = subprocess.run(["msiinfo", "export", output, sequence], check=True,
                              capture_output=True).stdout.decode("latin-1")
        if any(line.split("\t")[0] == "AppSearch" for line in rows.splitlines()):
            found.add(("AppSearch", sequence))
    return found


def main():
    if len(sys.argv) != 6:
        raise SystemExit(__doc__)
    wxs, output, arch, version, bindir = sys.argv[1:]
    defines = ["-D", "Arch=" + arch, "-D", "Version=" + version, "-D", "BinDir=" + bindir]
    expanded = subprocess.run(["wixl", "-E", *defines, wxs], check=True,
                              capture_output=True).stdout

    ET.register_namespace("", WIX_NS)
    root = ET.fromstring(expanded)
    texts = {}  # Japanese text -> stand-in
    for element in root.iter():
        for name, value in element.attrib.items():
            if all(ord(c) < 128 for c in value):
                continue
            if value not in texts:
                texts[value] = stand_in(len(texts), len(value.encode("cp%d" % CODEPAGE)))
            element.set(name, texts[value])

    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "package.wxs")
        ET.ElementTree(root).write(source, encoding="utf-8", xml_declaration=True)
        # File sources are relative to the working directory.
        subprocess.run(["wixl", "-a", arch, "-o", os.path.abspath(output), source],
                       check=True)
    queries = []
    for query in recovery_queries() + settings_queries(package_tables(output)):
        queries += ["-q", query]
    subprocess.run(["msibuild", output, *queries], check=True)

    package = olefile.OleFileIO(output, write_mode=True)
    replaced = set()
    for entry in package.listdir():
        data = package.openstream(entry).read()
        patched = data
        for text, placeholder in texts.items():
            if placeholder.encode("ascii") in patched:
                patched = patched.replace(placeholder.encode("ascii"), text.encode("cp%d" % CODEPAGE))
                replaced.add(text)
        if stream_name(entry[0]) == "_StringPool":
            # The first 32 bits: the code page, and a flag in the top bit.
            head = int.from_bytes(patched[:4], "little")
            head = (head & 0x80000000) | CODEPAGE
            patched = head.to_bytes(4, "little") + patched[4:]
        if entry == ["\x05SummaryInformation"]:
            # wixl writes the neutral language into the template; the
            # package's language is Japanese.
            patched = re.sub(rb"(x64|Intel);1033", rb"\1;1041", patched)
        if patched != data:
            package.write_stream(entry, patched)
    package.close()
    missing = set(texts) - replaced
    if missing:
        raise SystemExit("build-msi: texts not found in the package: %r" % sorted(missing))


if __name__ == "__main__":
    main()
