"""Archives for the library tests, made and read by Python's zipfile.

  list ARCHIVE                 one line per member: name, method, size; then
                               "testzip:" and testzip()'s answer
  make ARCHIVE NAME=FILE ...   deflated members NAME holding FILE's bytes
                               (a NAME ending in "/" or "\\" is a folder member)
  hostile ARCHIVE KIND         an archive with one harmless member "ok.txt"
                               and one hostile member of the kind named
"""
import stat
import sys
import zipfile
import zlib


def list_archive(path):
    with zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            print("%s\t%d\t%d" % (info.filename, info.compress_type, info.file_size))
        print("testzip:%s" % archive.testzip())


def make(path, members):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for member in members:
            name, _, source = member.partition("=")
            if name.endswith("/") or name.endswith("\\"):
                archive.writestr(zipfile.ZipInfo(name), b"")
                continue
            with open(source, "rb") as handle:
                archive.writestr(name, handle.read())


def hostile(path, kind):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("ok.txt", b"harmless")
        if kind == "parent":
            archive.writestr("../x", b"escaped")
        elif kind == "absolute":
            archive.writestr(zipfile.ZipInfo("/abs"), b"escaped")
        elif kind == "backslash":
            archive.writestr(zipfile.ZipInfo("a\\..\\..\\x"), b"escaped")
        elif kind == "symlink":
            info = zipfile.ZipInfo("link")
            info.create_system = 3
            info.external_attr = (stat.S_IFLNK | 0o777) << 16
            archive.writestr(info, "/tmp")
        elif kind == "bomb":
            archive.writestr("bomb.bin", b"\0" * (1 << 22))
        elif kind == "unlisted":
            archive.writestr("deep/file", b"in a folder without its member")
        else:
            raise SystemExit("unknown kind " + kind)
    if kind == "bomb":
        shrink_declared_size(path, b"bomb.bin", 1024)


def shrink_declared_size(path, name, size):
    # Both headers claim `size` bytes while the deflate stream holds more.
    data = bytearray(open(path, "rb").read())
    for signature, size_at in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
        start = 0
        while True:
            at = data.find(signature, start)
            if at < 0:
                break
            name_at = at + (30 if signature == b"PK\x03\x04" else 46)
            if data[name_at:name_at + len(name)] == name:
                data[at + size_at:at + size_at + 4] = size.to_bytes(4, "little")
            start = at + 4
    open(path, "wb").write(bytes(data))


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "list":
        list_archive(sys.argv[2])
    elif command == "make":
        make(sys.argv[2], sys.argv[3:])
    elif command == "hostile":
        hostile(sys.argv[2], sys.argv[3])
    else:
        raise SystemExit("unknown command " + command)
