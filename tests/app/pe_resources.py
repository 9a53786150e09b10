#!/usr/bin/env python3
"""Reads the resources of a Windows program, as the system finds them.

  pe_resources.py list EXE            type, name, language and size of each
  pe_resources.py data EXE TYPE NAME  the bytes of one resource, on stdout
  pe_resources.py version EXE         the version information: its fixed
                                      version, its string tables' language
                                      blocks, each string as KEY=VALUE, and
                                      the translations it declares
  pe_resources.py icon EXE ICO        exit 0 when the program's first icon
                                      group holds exactly the images of ICO
"""
import struct
import sys


def resources(path):
    """{(type, name, language): bytes} of the program's resource section."""
    image = open(path, "rb").read()
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{path}: not a PE program")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva, rsrc_size = struct.unpack_from("<II", image, directories + 2 * 8)
    if rsrc_size == 0:
        return {}
    table = [struct.unpack_from("<8xIIII", image, optional + optional_size + 40 * i)
             for i in range(sections)]

    def offset(rva):
        for virtual_size, address, raw_size, raw in table:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw + rva - address
        sys.exit(f"{path}: address {rva:#x} is in no section")

    base = offset(rsrc_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<12xHH", image, base + directory)
        for i in range(named + numbered):
            key, target = struct.unpack_from("<II", image, base + directory + 16 + 8 * i)
            if key & 0x80000000:
                length = struct.unpack_from("<H", image, base + (key & 0x7FFFFFFF))[0]
                start = base + (key & 0x7FFFFFFF) + 2
                key = image[start:start + 2 * length].decode("utf-16-le")
            yield key, target

    found = {}
    for kind, names in entries(0):
        for name, languages in entries(names & 0x7FFFFFFF):
            for language, leaf in entries(languages & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", image, base + leaf)
                found[(kind, name, language)] = image[offset(rva):offset(rva) + size]
    return found


def one(found, kind, name):
    for (k, n, _), data in found.items():
        if k == kind and str(n) == str(name):
            return data
    sys.exit(f"no resource of type {kind} named {name}")


def version_nodes(data, at=0):
    """One node of the version tree: (key, value, children), and its end."""
    length, value_length, text = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    p = (key_end + 2 + 3) & ~3
    size = value_length * 2 if text else value_length
    value = data[p:p + size]
    if text:
        value = value.decode("utf-16-le").rstrip("\0")
    p = (p + size + 3) & ~3
    children = []
    while p < end:
        child, child_end = version_nodes(data, p)
        children.append(child)
        p = (child_end + 3) & ~3
    return (key, value, children), end


def print_version(found):
    (key, fixed, children), _ = version_nodes(one(found, 16, 1))
    signature, _, ms, ls = struct.unpack_from("<IIII", fixed)
    if key != "VS_VERSION_INFO" or signature != 0xFEEF04BD:
        sys.exit("not a version resource")
    print(f"fixed={ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}")
    for name, value, tables in children:
        if name == "StringFileInfo":
            for block, _, strings in tables:
                print(f"block={block}")
                for string_key, string_value, _ in strings:
                    print(f"{string_key}={string_value}")
        elif name == "VarFileInfo":
            for var_name, pairs, _ in tables:
                for i in range(0, len(pairs), 4):
                    language, code_page = struct.unpack_from("<HH", pairs, i)
                    print(f"{var_name}={language:04x} {code_page}")


def same_icon(found, ico_path):
    ico = open(ico_path, "rb").read()
    images = []
    for i in range(struct.unpack_from("<H", ico, 4)[0]):
        size, at = struct.unpack_from("<8xII", ico, 6 + 16 * i)
        images.append((ico[6 + 16 * i:6 + 16 * i + 8], ico[at:at + size]))
    groups = sorted((n, d) for (k, n, _), d in found.items() if k == 14)
    if not groups:
        return "no icon group"
    group = groups[0][1]
    count = struct.unpack_from("<H", group, 4)[0]
    if count != len(images):
        return f"{count} images in the program, {len(images)} in {ico_path}"
    for i in range(count):
        header = group[6 + 14 * i:6 + 14 * i + 8]
        number = struct.unpack_from("<H", group, 6 + 14 * i + 12)[0]
        if header != images[i][0] or one(found, 3, number) != images[i][1]:
            return f"image {i + 1} differs from {ico_path}"
    return None


def main():
    command, path = sys.argv[1], sys.argv[2]
    found = resources(path)
    if command == "list":
        for (kind, name, language), data in sorted(found.items(), key=str):
            print(kind, name, f"{language:04x}", len(data))
    elif command == "data":
        sys.stdout.buffer.write(one(found, int(sys.argv[3]), sys.argv[4]))
    elif command == "version":
        print_version(found)
    elif command == "icon":
        problem = same_icon(found, sys.argv[3])
        if problem:
            sys.exit(problem)
    else:
        sys.exit(__doc__)


main()
