#!/usr/bin/env python3
"""Writes the .zip that CPack made again, the same on every machine: members in sorted
order (CPack takes them in the order the file system lists them), every time the given
one in UTC (a zip's own time field is local time), the Unix permissions kept, and no extra
fields (CPack's name the builder's user and group). Each member is compressed anew at
zlib's level 9. Usage: normalize_zip.py CPACK_ZIP OUTPUT_ZIP SOURCE_DATE_EPOCH
"""
import sys
import time
import zipfile

PERMISSION_BITS = 0xFFFF0000  # the Unix mode in the external attributes' high half
UNIX = 3


def main():
    source, target, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
    when = time.gmtime(max(epoch, 315532800))[:6]  # a zip can't hold a time before 1980
    with zipfile.ZipFile(source) as original, \
            zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as written:
        for member in sorted(original.infolist(), key=lambda m: m.filename):
            info = zipfile.ZipInfo(member.filename, when)
            info.create_system = UNIX
            info.external_attr = member.external_attr & PERMISSION_BITS
            if member.is_dir():
                info.external_attr |= 0x10  # the MS-DOS directory flag
                info.compress_type = zipfile.ZIP_STORED
                written.writestr(info, b"")
            else:
                info.compress_type = zipfile.ZIP_DEFLATED
                written.writestr(info, original.read(member), compresslevel=9)


if __name__ == "__main__":
    main()
