#!/usr/bin/env python3
"""Writes the hand-made seeds of fuzz/corpus/ (the captured TDS messages and
the emulator's own backup and catalogue are copied in as they were made):
RPC requests the drivers can send, statement texts, backups, journals,
catalogues, SSRP datagrams, .reg texts, browse targets and server names. Usage: make_seeds.py CORPUS_DIR"""
import os
import struct
import sys

OUT = sys.argv[1]


def put(target, name, data):
    os.makedirs(os.path.join(OUT, target), exist_ok=True)
    if isinstance(data, str):
        data = data.encode("cp1252")
    with open(os.path.join(OUT, target, name), "wb") as f:
        f.write(data)


def u16(s):
    return s.encode("utf-16-le")


# ---- RPC ------------------------------------------------------------------
ALL_HEADERS = struct.pack("<IIHQI", 22, 18, 2, 0, 1)  # transaction descriptor
COLLATION = b"\x09\x04\xd0\x00\x00"


def nvarchar(name, value, plp=False):
    head = bytes([len(name)]) + u16(name) + b"\x00\xe7"
    data = u16(value)
    if plp:
        chunks = struct.pack("<I", len(data)) + data + struct.pack("<I", 0)
        return head + b"\xff\xff" + COLLATION + struct.pack("<Q", len(data)) + chunks
    return head + struct.pack("<H", 8000) + COLLATION + struct.pack("<H", len(data)) + data


def intn(name, value, size=4, output=False):
    head = bytes([len(name)]) + u16(name) + (b"\x01" if output else b"\x00") + b"\x26"
    if value is None:
        return head + bytes([size, 0])
    return head + bytes([size, size]) + value.to_bytes(size, "little", signed=True)


def rpc(name_or_id, params, headers=True):
    body = ALL_HEADERS if headers else b""
    if isinstance(name_or_id, int):
        body += b"\xff\xff" + struct.pack("<H", name_or_id)
    else:
        body += struct.pack("<H", len(name_or_id)) + u16(name_or_id)
    return body + b"\x00\x00" + b"".join(params)


put("tds_rpc", "sp_executesql-named.bin",
    rpc("sp_executesql", [nvarchar("", "SELECT @p1"), nvarchar("", "@p1 int"), intn("@p1", 7)]))
put("tds_rpc", "sp_executesql-plp.bin",
    rpc(10, [nvarchar("", "RESTORE FILELISTONLY FROM DISK = 'C:\\Q.Bak'", plp=True)]))
put("tds_rpc", "sp_prepare-output-handle.bin",
    rpc("SP_PREPARE", [intn("@handle", None, output=True), nvarchar("", ""),
                       nvarchar("", "SELECT 1")]))
put("tds_rpc", "sp_execute-bigint.bin", rpc(12, [intn("", 1, size=8)]))
put("tds_rpc", "sp_unknown.bin", rpc("sp_who", []))
put("tds_rpc", "two-requests.bin",
    rpc(15, [intn("", 1)]) + b"\x80" + rpc(15, [intn("", 2)], headers=False))
put("tds_rpc", "bigvarchar-and-ntext.bin",
    rpc(10, [b"\x00\x00\xa7" + struct.pack("<H", 8000) + COLLATION + struct.pack("<H", 8) +
             b"SELECT 1",
             b"\x00\x00\x63" + struct.pack("<I", 0x7FFFFFFF) + COLLATION +
             struct.pack("<I", 4) + u16("@x")]))

# ---- statements -------------------------------------------------------------
STATEMENTS = {
    "restore-installer.sql":
        "RESTORE DATABASE [Quillorant] FROM DISK = N'C:\\Sorvendale\\Quillorant\\Quillorant.Bak'\n"
        " WITH MOVE 'Quillorant_Data' TO 'C:\\Program Files\\Microsoft SQL Server\\MSSQL\\Data\\Quillorant.mdf',\n"
        " MOVE 'Quillorant_Log' TO 'C:\\Program Files\\Microsoft SQL Server\\MSSQL\\Data\\Quillorant_log.ldf',\n"
        " REPLACE, STATS = 10, RECOVERY, NOUNLOAD, FILE = 1",
    "restore-filelistonly.sql": "RESTORE FILELISTONLY FROM DISK = 'C:\\Q.Bak'",
    "restore-verifyonly.sql": "restore verifyonly from disk='C:\\Q.Bak';",
    "backup.sql": "BACKUP DATABASE Quillorant TO DISK = 'C:\\Q.Bak' WITH INIT, FORMAT, STATS, NAME = 'full'",
    "create.sql":
        "CREATE DATABASE \"Seed\" ON PRIMARY (NAME = Seed, FILENAME = 'C:\\S.mdf', SIZE = 2MB),"
        " (NAME = S2, FILENAME = 'C:\\S2.ndf', SIZE = 64KB) LOG ON (NAME = L, FILENAME = 'C:\\S.ldf', SIZE = 1GB)",
    "create-plain.sql": "CREATE DATABASE [odd]]name]",
    "drop.sql": "DROP DATABASE IF EXISTS a, [b], \"c\"",
    "use-print-select.sql":
        "USE master; PRINT N'l''été'\nSELECT @@VERSION AS v, @@SPID, DB_NAME(), USER_NAME(), 1, 'x' AS t"
        "\nSELECT name FROM master.sys.databases",
    "set-waitfor.sql": "SET NOCOUNT ON SET ANSI_NULLS ON; WAITFOR DELAY '00:00:01'",
    "comments.sql": "/* a /* nested */ comment */ SELECT 1 -- to the end\n-- only a comment",
    "unclosed-quote.sql": "PRINT 'no end",
    "unclosed-comment.sql": "SELECT 1 /* /* */",
    "syntax-error.sql": "RESTORE DATABASE FROM",
}
for name, text in STATEMENTS.items():
    put("sql_batch", name, text)

# ---- backups ----------------------------------------------------------------


def crc32c(data, crc=0):
    crc ^= 0xFFFFFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 if crc & 1 else 0)
    return crc ^ 0xFFFFFFFF


def text(s):
    b = s.encode("cp1252")
    return struct.pack("<H", len(b)) + b


def backup(db, files):
    header = text(db) + bytes(range(16)) + struct.pack("<QI", 1700000000, len(files))
    for kind, logical, path, content in files:
        header += bytes([kind]) + text(logical) + text(path) + struct.pack("<Q", len(content))
    out = b"QMSEBAK\x1a" + struct.pack("<II", 1, len(header)) + header
    out += struct.pack("<I", crc32c(header))
    for _, _, _, content in files:
        out += content + struct.pack("<I", crc32c(content))
    return out + b"QMSEEND\x1a"


small = backup("Tiny", [(0, "Tiny", "C:\\Data\\Tiny.mdf", b"data" * 8),
                        (1, "Tiny_log", "C:\\Data\\Tiny_log.ldf", b"log!" * 4)])
put("backup_file", "tiny.bak", small)
put("backup_file", "no-files.bak", backup("Empty", []))
put("backup_file", "empty-file.bak", backup("Z", [(0, "Z", "C:\\Z.mdf", b"")]))
put("backup_file", "truncated.bak", small[:-12])
put("backup_file", "damaged.bak", small[:80] + bytes([small[80] ^ 1]) + small[81:])
put("backup_file", "bytes-after-end.bak", small + b"\x00")

# ---- backups in SQL Server's tape format ------------------------------------
MTF_BLOCK = 1024


def mtf_checksum(data, words):
    total = 0
    for (w,) in struct.iter_unpack("<H", data[:2 * words]):
        total ^= w
    return total


def mtf_stream(out, sid, data, encryption=0):
    out += b"\x00" * (-len(out) % 4)
    head = bytearray(sid + b"\x00" * 4 + struct.pack("<QHHH", len(data), encryption, 0, 0))
    head[20:22] = struct.pack("<H", mtf_checksum(head, 10))
    return out + bytes(head) + data


def mtf_block(out, btype, fields, extra=None):
    at = len(out)
    head = bytearray(btype + b"\x00" * (48 + fields))
    head[8:10] = struct.pack("<H", 52 + fields)
    head[24:32] = struct.pack("<Q", at // MTF_BLOCK)
    for offset, value in (extra or {}).items():
        head[offset:offset + len(value)] = value
    head[50:52] = struct.pack("<H", mtf_checksum(head, 25))
    return out + bytes(head)


def mtf_pad(out):
    out += b"\x00" * (-len(out) % 4)
    after = len(out) + 22
    return mtf_stream(out, b"SPAD", b"\x00" * (-after % MTF_BLOCK))


def mtf_text(s):
    b = s.encode("utf-16-le")
    return struct.pack("<H", len(b)) + b


def mtf_page(file_id, page, checksum=False):
    p = bytearray(8192)
    p[0] = 1
    p[32:38] = struct.pack("<IH", page, file_id)
    p[200:208] = struct.pack("<Q", 0x0123456789ABCDEF * (page + 1) % (1 << 64))
    if checksum:
        p[4:6] = struct.pack("<H", 0x200)
        total = 0
        for sector in range(16):
            x = 0
            for (w,) in struct.iter_unpack("<I", p[sector * 512:(sector + 1) * 512]):
                x ^= w
            turn = 15 - sector
            total ^= ((x << turn) | (x >> (32 - turn))) & 0xFFFFFFFF
        p[60:64] = struct.pack("<I", total)
    return bytes(p)


def mtf_backup(files, compression=0, encryption=0, checksums=False):
    out = mtf_block(b"", b"TAPE", 42, {84: struct.pack("<HH", MTF_BLOCK, 0x1200), 93: b"\x01"})
    out = mtf_pad(out)
    out = mtf_pad(mtf_block(out, b"SSET", 46, {58: struct.pack("<H", compression), 93: b"\x0f"}))
    out = mtf_pad(mtf_block(out, b"VOLB", 20))
    config = struct.pack("<I", 1)
    for s in ("Tiny-Full", "", "sa", "SRV", "Tiny", "SRV"):
        config += mtf_text(s)
    config += struct.pack("<BIqqqBBHBH", 1, 904, 1700000000, 1700000001, 1700000002,
                          15, 0, 2000, 150, len(files))
    pages = b""
    for kind, file_id, logical, path, group, size, numbers in files:
        config += kind + struct.pack("<H", file_id) + mtf_text(logical) + mtf_text(path)
        config += mtf_text(group) + struct.pack("<QQ", size, size * 4)
        pages += b"".join(mtf_page(file_id, n, checksums) for n in numbers)
    out = mtf_pad(mtf_stream(mtf_block(out, b"MSCI", 0), b"MQCI", config))
    out = mtf_pad(mtf_stream(mtf_block(out, b"MSDA", 0), b"MQDA", pages, encryption))
    out = mtf_pad(mtf_block(out, b"ESET", 32))
    return mtf_pad(mtf_block(out, b"SFMB", 0))


TINY_FILES = [(b"D", 1, "Tiny", "C:\\Data\\Tiny.mdf", "PRIMARY", 3 * 8192, [0, 2]),
              (b"L", 2, "Tiny_log", "C:\\Data\\Tiny_log.ldf", "", 8192, [])]
tiny_mtf = mtf_backup(TINY_FILES)
put("mtf", "full.bak", tiny_mtf)
put("mtf", "no-pages.bak", mtf_backup([TINY_FILES[0][:6] + ([],)]))
put("mtf", "truncated.bak", tiny_mtf[:-1500])
put("mtf", "compressed.bak", mtf_backup(TINY_FILES, compression=1))
put("mtf", "encrypted.bak", mtf_backup(TINY_FILES, encryption=1))
checked_mtf = mtf_backup(TINY_FILES, checksums=True)
put("mtf", "page-checksums.bak", checked_mtf)
bad_page = checked_mtf.index(mtf_page(1, 2, True)) + 300
put("mtf", "bad-page-checksum.bak",
    checked_mtf[:bad_page] + bytes([checked_mtf[bad_page] ^ 4]) + checked_mtf[bad_page + 1:])
put("mtf", "bad-stream-checksum.bak", tiny_mtf[:4 * MTF_BLOCK + 60] +
    bytes([tiny_mtf[4 * MTF_BLOCK + 60] ^ 1]) + tiny_mtf[4 * MTF_BLOCK + 61:])

# ---- journals and catalogues ---------------------------------------------------
put("journal", "copy.txt",
    "mssql-emulator journal 1\nphase\tcopy\ntemp\t/ws/drives/c/Data/.Q.mdf.AbC123\n"
    "temp\t/ws/drives/c/Data/.Q_log.ldf.XyZ789\nend\n")
put("journal", "commit.txt",
    "mssql-emulator journal 1\nphase\tcommit\n"
    "rename\t/ws/drives/c/Data/.Q.mdf.AbC123\t/ws/drives/c/Data/Q.mdf\n"
    "rename\t/ws/drives/c/Data/.Q_log.ldf.XyZ789\t/ws/drives/c/Data/Q_log.ldf\n"
    "remove\t/ws/drives/c/Old/Q.mdf\n"
    "database\tQ\t00112233445566778899aabbccddeeff\n"
    "file\tdata\tQ_Data\tC:\\Data\\Q.mdf\t8192\n"
    "file\tlog\tQ_Log\tC:\\Data\\Q_log.ldf\t8192\nend\n")
put("journal", "escapes.txt",
    "mssql-emulator journal 1\nphase\tcommit\n"
    "rename\t/ws/a\\tb/.x\\\\y.1\t/ws/a\\tb/x\\ny\n"
    "database\tN\\\\ame\t0123456789abcdef0123456789ABCDEF\nend\n")
put("journal", "no-end.txt", "mssql-emulator journal 1\nphase\tcopy\ntemp\t/ws/.t.1\n")
put("journal", "relative-path.txt", "mssql-emulator journal 1\nphase\tcopy\ntemp\tdata/.t.1\nend\n")

put("catalogue", "two-databases.txt",
    "mssql-emulator catalogue 1\n"
    "database\tQuillorant\t00112233445566778899aabbccddeeff\n"
    "file\tdata\tQuillorant_Data\tC:\\\\Program Files\\\\Data\\\\Quillorant.mdf\t1048576\n"
    "file\tlog\tQuillorant_Log\tC:\\\\Program Files\\\\Data\\\\Quillorant_log.ldf\t1048576\n"
    "database\tEmpty\tffeeddccbbaa99887766554433221100\n")
put("catalogue", "escapes.txt",
    "mssql-emulator catalogue 1\ndatabase\ta\\tb\\nc\\rd\t0123456789abcdef0123456789abcdef\n"
    "file\tdata\tl\\\\x\tC:\\\\x\\ty.mdf\t0\n")
put("catalogue", "header-only.txt", "mssql-emulator catalogue 1\n")
put("catalogue", "file-without-database.txt",
    "mssql-emulator catalogue 1\nfile\tdata\tx\tC:\\\\x.mdf\t1\n")
put("catalogue", "bad-escape.txt", "mssql-emulator catalogue 1\ndatabase\tx\\q\t00\n")

# ---- SSRP ---------------------------------------------------------------------
for name, data in {"ucast-ex.bin": b"\x03", "bcast-ex.bin": b"\x02",
                   "ucast-inst.bin": b"\x04MSSQLSERVER\x00",
                   "ucast-inst-lower.bin": b"\x04mssqlserver\x00",
                   "ucast-inst-other.bin": b"\x04SQLEXPRESS\x00",
                   "dac.bin": b"\x0f\x01MSSQLSERVER\x00"}.items():
    put("ssrp_request", name, data)


def svr_resp(records):
    data = "".join(records).encode("cp1252")
    return b"\x05" + struct.pack("<H", len(data)) + data


put("ssrp_answer", "two-instances.bin", svr_resp([
    "ServerName;SRV1;InstanceName;MSSQLSERVER;IsClustered;No;Version;16.0.1000.6;tcp;1433;;",
    "ServerName;SRV1;InstanceName;SQLEXPRESS;IsClustered;No;Version;15.0.2000.5;tcp;49172;np;\\\\SRV1\\pipe\\MSSQL$SQLEXPRESS\\sql\\query;;"]))
put("ssrp_answer", "no-instance-name.bin", svr_resp(["ServerName;SRV;IsClustered;No;;"]))
put("ssrp_answer", "length-mismatch.bin", b"\x05\xff\x00ServerName;S;InstanceName;I;;")

# ---- .reg texts -----------------------------------------------------------------


def reg(name, lines, end="\r\n"):
    put("regfile", name, end.join(lines) + end)


reg("workstation-hive.reg", [
    "REGEDIT4", "",
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\MSSQLServer\\Client\\ConnectTo]",
    '"POSTE-DEMO"="DBMSSOCN,127.0.0.1,14333"', '"DSQUERY"="DBNETLIB"', "",
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quillorant\\SQLDMO]",
    '"BrowseTargets"="127.0.0.1:1434;srv01"', '"TimeoutMs"=dword:000003e8',
    '"Broadcast"=dword:0', ""])
reg("escapes-and-default.reg", [
    "REGEDIT4", "", "[HKEY_CLASSES_ROOT\\SQLDMO.Application\\CLSID]",
    '@="{10020200-E260-11CF-AE68-00AA004A34D5}"',
    '"Path"="C:\\\\Program Files\\\\Quillorant\\\\"', '"Quoted"="say \\"hi\\""',
    '"empty"=""', "@=\"second default\"  ; a comment", ""])
reg("hex-types.reg", [
    "REGEDIT4", "", "[HKLM\\SOFTWARE\\Test]",
    '"Binary"=hex:00,01,7f,80,ff', '"Empty"=hex:',
    '"Expand"=hex(2):25,00,50,00,41,00,54,00,48,00,25,00,00,00',
    '"Multi"=hex(7):61,62,00,63,00,00', '"Qword"=hex(b):01,02,03,04,05,06,07,08',
    '"Big"=hex(5):00,00,00,01', '"None"=hex(0):', '"SzAsHex"=hex(1):61,62,63,00',
    '"DwordAsHex"=hex(4):2a,00,00,00', ""])
reg("continuation.reg", [
    "REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Long]",
    '"Data"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\',
    "  16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,\\",
    "  2f,30 ; the end", ""])
reg("deletions.reg", [
    "REGEDIT4", "", "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Quillorant\\SQLDMO]",
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\MSSQLServer\\Client\\ConnectTo]",
    '"DSQUERY"=-', '@=-', "[-HKEY_CLASSES_ROOT\\SQLDMO.Application]",
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quillorant\\SQLDMO]", '"TimeoutMs"=dword:7d0', ""])
reg("lf-accents.reg", [
    "regedit4", "", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Société\\Clé été]",
    '"Libellé"="Données à côté"', '"Œuvre"="€ ‰ ÿ"', ""], end="\n")
reg("root-values-no-final-break.reg", [
    "REGEDIT4", "[HKEY_LOCAL_MACHINE]", '@=dword:ffffffff', '"a"="1"',
    "[hkey_local_machine\\A\\B\\]", '"b"=hex:ff'], end="\n")
put("regfile", "malformed.reg",
    "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n\"a\"=dword:123456789\r\n")
put("regfile", "unicode-export.reg",
    "\ufeffWindows Registry Editor Version 5.00\r\n\r\n".encode("utf-16-le"))
put("regfile", "hex-continues-past-end.reg",
    "REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=hex:01,\\\n")

# ---- browse targets and server names -------------------------------------------
for name, text in {"default.txt": "127.0.0.1:1434",
                   "several.txt": "127.0.0.1:1434;sql1.example.lan, 10.0.0.20:51434\tsrv",
                   "ipv6.txt": "::1:1434 [fe80::1]:1434",
                   "bad-port.txt": "srv:0;srv:65536;srv:",
                   "no-host.txt": ":1434"}.items():
    put("browse_targets", name, text)
for name, text in {"host.txt": "SRV01", "instance.txt": "SRV01\\COMPTA",
                   "port.txt": "srv01,1500", "tcp.txt": "tcp:srv01, 1500",
                   "local.txt": "(local)", "dot-instance.txt": ".\\SQLEXPRESS",
                   "alias.txt": "poste", "alias-instance.txt": "POSTE\\compta",
                   "alias-pipes.txt": "PIPES", "alias-bad-port.txt": "BADPORT",
                   "bad-port.txt": "srv,70000", "no-instance.txt": "srv\\",
                   "accents.txt": " Poste-Société\\Compta été "}.items():
    put("server_name", name, text)
