#!/usr/bin/python3
"""The fault suite: dbconv-cli copies under a full disk, a MySQL server killed or shut down
mid-copy in both directions, dbconv-cli itself killed mid-copy, and two copies into one table
at once. After each, the destination is read by an independent reader (python3-dbfread with
the header read by hand, Debian's pxlib through px_dump, the mariadb client) and compared with
what the message said: a failure naming record N must leave a valid table holding exactly records
1 .. N-1 of the source; a killed copy must leave a readable table holding a prefix of them;
the second of two copies must fail at once, saying the table is being written by another copy,
and the first must end whole.

--quick (the test command) uses small tables and one run per case; the default, the long
version (scripts/faults.sh), uses larger ones and repeats the kills.

A case listed in PENDING is a fault not mended yet by the store that owns it: it still runs
and is reported, but does not fail the suite. Exit status 1 when any other case fails.
"""
import argparse
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

import dbfread

# Faults known and owned elsewhere, with the reason, shown while they last.
PENDING = {
}

ID_WIDTH = 10
NAME_WIDTH = 80


def row_name(i):
    return "enregistrement %09d " % i + "abcdefghijklmnopqrstuvwxyz" * 2


def write_dbf(path, n):
    """A dBASE III table of n records (ID N(10,0), NAME C(80)), written here rather than by
    the program under test."""
    fields = [(b"ID", b"N", ID_WIDTH, 0), (b"NAME", b"C", NAME_WIDTH, 0)]
    record_length = 1 + sum(f[2] for f in fields)
    header_length = 32 + 32 * len(fields) + 1
    with open(path, "wb") as f:
        f.write(struct.pack("<BBBBIHH20x", 0x03, 126, 1, 1, n, header_length, record_length))
        for name, kind, length, decimals in fields:
            f.write(struct.pack("<11sc4xBB14x", name, kind, length, decimals))
        f.write(b"\r")
        chunk = []
        for i in range(1, n + 1):
            chunk.append(b" " + str(i).rjust(ID_WIDTH).encode() + row_name(i).ljust(NAME_WIDTH).encode())
            if len(chunk) == 10000:
                f.write(b"".join(chunk))
                chunk = []
        f.write(b"".join(chunk))
        f.write(b"\x1a")


class Failure(Exception):
    pass


class TooLate(Failure):
    """The copy ended before the fault could be made: the case is tried again."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def named_record(err):
    m = re.search(r"Record: (\d+)", err)
    return int(m.group(1)) if m else None


# ---------------------------------------------------------------- independent readers

def read_dbf(path):
    """The header's record count and the records dbfread finds (it reads to the end of the
    file, whatever the header says); a record it cannot make sense of is None (past the count,
    a killed copy may leave a record half written)."""
    with open(path, "rb") as f:
        head = f.read(12)
    count = struct.unpack("<I", head[4:8])[0]
    rows = []
    for rec in dbfread.DBF(path, load=False, raw=False, char_decode_errors="strict"):
        try:
            rows.append((int(rec["ID"]), rec["NAME"]))
        except (TypeError, ValueError):
            rows.append(None)
    return count, rows


def read_db(env, path):
    out = subprocess.run([env.px_dump, path], capture_output=True, text=True)
    check(out.returncode == 0, "pxlib cannot read %s: %s" % (path, out.stderr.strip()))
    lines = out.stdout.split("\n")
    count = int(lines[0].split("\t")[1])
    rows = []
    for line in lines[1:1 + count]:
        a, b = line.split("\t")
        rows.append((int(float(a)), b))
    return count, rows


def read_local(env, path):
    return read_dbf(path) if path.endswith(".dbf") else read_db(env, path)


def check_prefix(rows, k, what):
    check(len(rows) == k, "%s: %d records where %d were expected" % (what, len(rows), k))
    for i, r in enumerate(rows, 1):
        if r is None or r[0] != i or r[1].rstrip() != row_name(i).rstrip():
            raise Failure("%s: record %d is %r, not record %d of the source" % (what, i, r, i))


# ---------------------------------------------------------------- the private MySQL server

class Server:
    def __init__(self, env):
        self.env = env
        self.dir = os.path.join(env.work, "mysql")
        self.script = os.path.join(env.source_dir, "tests", "tools", "mysql_server.sh")

    def shell(self, command):
        return subprocess.run(["bash", "-c", '. "%s" && %s' % (self.script, command)],
                              capture_output=True, text=True)

    def start(self):
        r = self.shell("mysql_test_server_start '%s'" % self.dir)
        if r.returncode != 0:
            logs = ""
            for name in ("install.log", "error.log", "setup.log"):
                try:
                    with open(os.path.join(self.dir, name), errors="replace") as f:
                        logs += "\n%s: %s" % (name, f.read()[-1500:])
                except OSError:
                    pass
            raise Failure("the private MySQL server did not start: " + r.stderr[-2000:] + logs)

    def stop(self):
        self.shell("mysql_test_server_stop '%s'" % self.dir)

    def kill(self):
        with open(os.path.join(self.dir, "mysqld.pid")) as f:
            pid = int(f.read().strip())
        os.kill(pid, signal.SIGKILL)
        for _ in range(200):
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.05)

    def wait_for_rows(self, table, process):
        """Returns once `table` holds committed rows, or `process` has ended."""
        query = "select exists(select 1 from `%s`)" % table
        def some():
            r = subprocess.run(["mariadb", "--defaults-file=" + os.path.join(self.dir, "client.cnf"), "-N", "-B",
                                "dbconv", "-e", query], capture_output=True, text=True)
            return process.poll() is not None or r.stdout.strip() == "1"
        wait_until(some)

    def odbc_env(self):
        e = dict(os.environ)
        e["ODBCSYSINI"] = self.dir
        e["ODBCINI"] = os.path.join(self.dir, "odbc.ini")
        return e

    def sql(self, statement):
        r = subprocess.run(["mariadb", "--defaults-file=" + os.path.join(self.dir, "client.cnf"), "-N", "-B",
                            "dbconv", "-e", statement], capture_output=True, text=True)
        check(r.returncode == 0, "mariadb: " + r.stderr.strip())
        return r.stdout

    def rows(self, table):
        out = self.sql("select ID, NAME from `%s` order by ID" % table)
        rows = []
        for line in out.split("\n"):
            if line:
                a, b = line.split("\t")
                rows.append((int(float(a)), b))
        return rows


# ---------------------------------------------------------------- running the program

def cli(env, args, preexec=None, timeout=600):
    return subprocess.run([env.cli] + args, capture_output=True, text=True, env=env.odbc,
                          preexec_fn=preexec, timeout=timeout)


def start_cli(env, args):
    return subprocess.Popen([env.cli] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=env.odbc)


def wait_until(predicate, seconds=60):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.002)
    return False


def size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def strays(directory, keep):
    """Files in `directory` that are neither the inputs nor the table `keep` (any companion)."""
    out = []
    for name in os.listdir(directory):
        stem = name.split(".")[0]
        if stem not in keep:
            out.append(name)
    return out


def local_dest_check(env, path, err, what):
    n = named_record(err)
    check(n is not None, "%s: the message names no record: %s" % (what, err.strip()))
    count, rows = read_local(env, path)
    check(count == n - 1, "%s: the header counts %d records; the message names record %d" % (what, count, n))
    check_prefix(rows[:count] if path.endswith(".dbf") else rows, n - 1, what)
    if path.endswith(".dbf"):
        check(len(rows) == count, "%s: %d records in the file past the header's %d" % (what, len(rows) - count, count))


# ---------------------------------------------------------------- the cases

def full_disk(env, kind):
    """A copy into a directory with too little room: it must fail naming a record, leaving
    exactly the records before it and no stray file."""
    src_ext, dest_ext = kind
    room = os.path.join(env.work, "full")
    os.makedirs(room, exist_ok=True)
    limit = 3 << 20
    mounted = not env.no_mount and subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % limit, "tmpfs", room],
                                                  capture_output=True).returncode == 0
    preexec = None
    if not mounted:
        # No mount here: a file-size limit makes every write past it fail the same way.
        def preexec():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    try:
        source = env.sources[src_ext]
        dest = os.path.join(room, "out" + dest_ext) if dest_ext != "mysql" else None
        r = cli(env, ["-y", source, dest], preexec=preexec)
        check(r.returncode == 1, "exit %d on a full disk: %s%s" % (r.returncode, r.stdout, r.stderr))
        local_dest_check(env, dest, r.stderr, "full disk" + (" (tmpfs)" if mounted else " (RLIMIT_FSIZE)"))
        extra = strays(room, {"out"})
        check(not extra, "stray files left: %s" % extra)
        return "stopped at record %d" % named_record(r.stderr)
    finally:
        if mounted:
            subprocess.run(["umount", room])
        shutil.rmtree(room, ignore_errors=True)


def server_killed(env, direction, how="kill"):
    """The server dies (SIGKILL) or is shut down mid-copy: the message names a record and the destination holds exactly
    the records before it. The copy is paused (SIGSTOP) while the server is killed, so that the
    kill lands mid-copy however fast the copy runs; the rows the server had already sent are
    still read from the sockets after it."""
    server = env.server

    def kill_server_under(p):
        p.send_signal(signal.SIGSTOP)
        try:
            if p.poll() is not None:
                raise TooLate("the copy ended before the server could be stopped")
            if how == "kill":
                server.kill()
            else:
                server.stop()
        finally:
            p.send_signal(signal.SIGCONT)
        out, err = p.communicate(timeout=300)
        server.start()
        check(p.returncode == 1, "exit %d after the server died: %s%s" % (p.returncode, out, err))
        return err

    if direction == "to_mysql":
        table = "fault_dest_%d" % os.getpid()
        server.sql("drop table if exists `%s`" % table)
        p = start_cli(env, [env.big_dbf, "odbc_mysql:" + table])
        server.wait_for_rows(table, p)
        err = kill_server_under(p)
        n = named_record(err)
        check(n is not None, "the message names no record: " + err.strip())
        rows = server.rows(table)
        check_prefix(rows, n - 1, "MySQL destination")
        server.sql("drop table `%s`" % table)
        return "stopped at record %d" % n
    dest = os.path.join(env.work, "from_mysql" + direction[len("from_mysql"):])
    p = start_cli(env, ["-y", "odbc_mysql:" + env.mysql_source, dest])
    wait_until(lambda: size(dest) > (64 << 10) or p.poll() is not None)
    err = kill_server_under(p)
    local_dest_check(env, dest, err, "local destination")
    for name in os.listdir(env.work):
        if name.startswith("from_mysql."):
            os.remove(os.path.join(env.work, name))
    return "stopped at record %d" % named_record(err)


def kill_mid_copy(p):
    # Paused first, so that a copy about to end is still found running, then killed.
    p.send_signal(signal.SIGSTOP)
    if p.poll() is not None:
        raise TooLate("the copy ended before it could be killed")
    p.kill()
    p.wait()


def cli_killed(env, kind):
    """dbconv-cli killed mid-copy: the destination is a readable table holding a prefix of the
    records, and counts a good part of what was written."""
    src_ext, dest_ext = kind
    work = os.path.join(env.work, "killed")
    os.makedirs(work, exist_ok=True)
    try:
        if dest_ext == "mysql":
            table = "fault_killed_%d" % os.getpid()
            env.server.sql("drop table if exists `%s`" % table)
            p = start_cli(env, [env.sources[src_ext], "odbc_mysql:" + table])
            env.server.wait_for_rows(table, p)
            kill_mid_copy(p)
            rows = env.server.rows(table)
            check_prefix(rows, len(rows), "MySQL destination")
            # The server let go of the killed copy's lock with its connection.
            r = cli(env, [env.sources[src_ext], "odbc_mysql:" + table], timeout=120)
            check(r.returncode == 0, "a copy after the kill: exit %d, %s" % (r.returncode, r.stderr.strip()))
            check(len(env.server.rows(table)) == env.records, "a copy after the kill is not whole")
            env.server.sql("drop table `%s`" % table)
            return "%d rows committed before the kill" % len(rows)
        dest = os.path.join(work, "out" + dest_ext)
        whole = env.source_bytes
        p = start_cli(env, [env.sources[src_ext], dest])
        wait_until(lambda: size(dest) > whole // 2 or p.poll() is not None)
        kill_mid_copy(p)
        written = size(dest)
        count, rows = read_local(env, dest)
        check(len(rows) >= count, "the header counts %d records; the file holds %d" % (count, len(rows)))
        check_prefix(rows[:count], count, "killed copy")
        # The counts are kept current as the copy goes: most of what was written is counted.
        check(count > 0, "the header counts no record although %d bytes were written" % written)
        extra = strays(work, {"out"})
        check(not extra, "stray files left: %s" % extra)
        # The killed copy's lock died with it: the table can be written again at once.
        r = cli(env, ["-y", env.sources[src_ext], dest])
        check(r.returncode == 0, "a copy after the kill: exit %d, %s" % (r.returncode, r.stderr.strip()))
        check(read_local(env, dest)[0] == env.records, "a copy after the kill is not whole")
        return "%d records counted of %d bytes written" % (count, written)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def two_copies(env, dest_ext):
    """Two copies into one table: the second fails at once and says why; the first ends whole."""
    work = os.path.join(env.work, "two")
    os.makedirs(work, exist_ok=True)
    try:
        small = os.path.join(work, "small.dbf")
        write_dbf(small, 10)
        if dest_ext == "mysql":
            table = "fault_two_%d" % os.getpid()
            dest = "odbc_mysql:" + table
            env.server.sql("drop table if exists `%s`" % table)
            first = start_cli(env, [env.sources[".db"], dest])
            env.server.wait_for_rows(table, first)
        else:
            dest = os.path.join(work, "out" + dest_ext)
            source = env.sources[".dbf" if dest_ext == ".db" else ".db"]
            first = start_cli(env, [source, dest])
            wait_until(lambda: size(dest) > (1 << 20) or first.poll() is not None)
        # The first copy is paused while the second runs, so that it is still writing.
        first.send_signal(signal.SIGSTOP)
        try:
            if first.poll() is not None:
                raise TooLate("the first copy ended before the second started")
            second_source = small if dest_ext != ".dbf" else env.small_db
            r = cli(env, ["-y", second_source, dest], timeout=60)
        finally:
            first.send_signal(signal.SIGCONT)
        out, err = first.communicate(timeout=600)
        check(r.returncode == 1 and "being written by another copy" in r.stderr,
              "the second copy: exit %d, %s" % (r.returncode, (r.stdout + r.stderr).strip()))
        check(first.returncode == 0, "the first copy: exit %d, %s" % (first.returncode, err.strip()))
        check(out.strip() == "%d Enregistrements transférés" % env.records, "the first copy said: " + out.strip())
        if dest_ext == "mysql":
            rows = env.server.rows(table)
            env.server.sql("drop table `%s`" % table)
        else:
            count, rows = read_local(env, dest)
            check(count == env.records, "the header counts %d records of %d" % (count, env.records))
        check_prefix(rows, env.records, "the first copy's table")
        return "second copy refused; first copy whole"
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--cli", required=True)
    ap.add_argument("--px-dump", required=True)
    ap.add_argument("--source-dir", required=True)
    ap.add_argument("--only", default="", help="run only the cases whose name holds this text")
    ap.add_argument("--no-mount", action="store_true", help="full disk by RLIMIT_FSIZE even where tmpfs mounts")
    args = ap.parse_args()

    class Env:
        pass

    env = Env()
    env.cli, env.px_dump, env.source_dir, env.quick = args.cli, args.px_dump, args.source_dir, args.quick
    env.no_mount = args.no_mount
    env.work = tempfile.mkdtemp(prefix="dbconv-faults-")
    env.records = 150000 if args.quick else 1000000
    repeats = 1 if args.quick else 5
    env.server = Server(env)
    status = 0
    try:
        env.server.start()
        env.odbc = env.server.odbc_env()
        env.sources = {".dbf": os.path.join(env.work, "src.dbf"), ".db": os.path.join(env.work, "src.db")}
        write_dbf(env.sources[".dbf"], env.records)
        env.source_bytes = os.path.getsize(env.sources[".dbf"])
        env.mysql_source = "fault_source_%d" % os.getpid()
        r = cli(env, [env.sources[".dbf"], env.sources[".db"]])
        check(r.returncode == 0, "making the sources: " + r.stderr)
        # The MySQL source is larger: a client holds megabytes of rows in its socket buffers, and
        # a server killed mid-read must leave rows it has not sent.
        env.big_dbf = os.path.join(env.work, "big.dbf")
        write_dbf(env.big_dbf, 4 * env.records)
        r = cli(env, [env.big_dbf, "odbc_mysql:" + env.mysql_source])
        check(r.returncode == 0, "making the MySQL source: " + r.stderr)
        small = os.path.join(env.work, "small.dbf")
        write_dbf(small, 10)
        env.small_db = os.path.join(env.work, "small.db")
        check(cli(env, [small, env.small_db]).returncode == 0, "making the small Paradox table")

        cases = []
        for k in [(".dbf", ".db"), (".db", ".dbf"), ("mysql", ".dbf"), ("mysql", ".db")]:
            cases.append(("full_disk %s -> %s" % k, lambda k=k: full_disk(env, k)))
        for d in ["to_mysql", "from_mysql.dbf", "from_mysql.db"]:
            cases.append(("server_killed %s" % d, lambda d=d: server_killed(env, d)))
            cases.append(("server_shut_down %s" % d, lambda d=d: server_killed(env, d, "shutdown")))
        for k in [(".dbf", ".db"), (".db", ".dbf"), (".dbf", "mysql")]:
            for run in range(repeats):
                cases.append(("cli_killed %s -> %s" % k + ("" if repeats == 1 else " #%d" % (run + 1)),
                              lambda k=k: cli_killed(env, k)))
        for d in [".db", ".dbf", "mysql"]:
            cases.append(("two_copies -> %s" % d, lambda d=d: two_copies(env, d)))
        env.sources["mysql"] = "odbc_mysql:" + env.mysql_source

        for name, run in cases:
            if args.only and args.only not in name:
                continue
            key = name.split(" #")[0]
            try:
                # A loaded machine may let a copy end before its fault is made: up to three tries.
                for attempt in range(3):
                    try:
                        detail = run()
                        break
                    except TooLate:
                        if attempt == 2:
                            raise
                verdict = "ok"
                if key in PENDING:
                    detail += " (listed as pending: %s; now mended)" % PENDING[key]
            except Exception as e:  # any surprise is this case's failure, not the suite's end
                detail = "%s: %s" % (type(e).__name__, e) if not isinstance(e, Failure) else str(e)
                if key in PENDING:
                    verdict = "PENDING"
                    detail += "\n      known: " + PENDING[key]
                else:
                    verdict = "FAIL"
                    status = 1
            print("%-8s %-32s %s" % (verdict, name, detail), flush=True)
    except Failure as e:
        print("FAIL     set-up: %s" % e, flush=True)
        status = 1
    finally:
        env.server.stop()
        shutil.rmtree(env.work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
