# SPDX-License-Identifier: MIT
"""brelvon-tango registered in a real Tango database, as a facility runs it: a private MariaDB on
its own folder and socket, the database made from tango-db's SQL, DataBaseds on 127.0.0.1, the
server added with tango_admin and its Port and Settings properties read from there."""

import os
import secrets
import shutil
import subprocess
import tempfile

import pytest
import tango

from conftest import Server, Sim, free_port, wait_state, wait_until

MARIADBD = shutil.which("mariadbd") or "/usr/sbin/mariadbd"
INSTALL_DB = shutil.which("mariadb-install-db")
DATABASEDS = "/usr/lib/tango/DataBaseds"
TANGO_SQL = "/usr/share/dbconfig-common/data/tango-db/install/mysql"
TANGO_ADMIN = shutil.which("tango_admin")

missing = [name for name, path in [("mariadb-server (mariadbd, mariadb-install-db)", INSTALL_DB),
                                   ("tango-db (DataBaseds and its SQL)",
                                    os.path.exists(DATABASEDS) and os.path.exists(TANGO_SQL)),
                                   ("libtango-tools (tango_admin)", TANGO_ADMIN)] if not path]
pytestmark = pytest.mark.skipif(
    bool(missing), reason="not installed: " + ", ".join(missing) +
    "; scripts/install-deps.sh installs them")


@pytest.fixture
def database(tmp_path):
    """A Tango database on 127.0.0.1: yields its TANGO_HOST."""
    folder = tempfile.mkdtemp(prefix="tango-db-", dir="/tmp")  # a short path for the socket
    data, socket_path = os.path.join(folder, "data"), os.path.join(folder, "socket")
    user = ["--user=root"] if os.geteuid() == 0 else []
    subprocess.run([INSTALL_DB, "--no-defaults", f"--datadir={data}", "--skip-test-db",
                    "--auth-root-authentication-method=normal", *user],
                   check=True, capture_output=True, timeout=60)
    # DataBaseds speaks TCP only: loopback, to an account of its own with a fresh password;
    # root is reached through the private socket alone.
    sql_port = free_port()
    mysqld = subprocess.Popen(
        [MARIADBD, "--no-defaults", f"--datadir={data}", f"--socket={socket_path}",
         f"--port={sql_port}", "--bind-address=127.0.0.1", "--skip-name-resolve",
         "--skip-log-bin", "--innodb-buffer-pool-size=16M", f"--pid-file={folder}/pid", *user],
        stdout=subprocess.DEVNULL, stderr=open(os.path.join(folder, "mysqld.log"), "w"))
    processes = [mysqld]
    try:
        client = ["mariadb", "--no-defaults", "-uroot", f"--socket={socket_path}"]
        assert wait_until(lambda: subprocess.run(client + ["-e", "SELECT 1"],
                                                 capture_output=True).returncode == 0, 30)
        password = secrets.token_hex(16)
        made = subprocess.run(client, input=f"CREATE DATABASE tango;\nUSE tango;\n"
                              f"source {TANGO_SQL}\n"
                              f"CREATE USER 'tango'@'127.0.0.1' IDENTIFIED BY '{password}';\n"
                              "GRANT ALL ON tango.* TO 'tango'@'127.0.0.1';\n",
                              text=True, capture_output=True, timeout=60)
        assert made.returncode == 0, made.stderr
        port = free_port()
        host = f"127.0.0.1:{port}"
        # The password goes by the environment, which other users cannot read, not the command.
        env = dict(os.environ, MYSQL_HOST=f"127.0.0.1:{sql_port}", MYSQL_USER="tango",
                   MYSQL_PASSWORD=password, MYSQL_DATABASE="tango", TANGO_HOST=host)
        processes.append(subprocess.Popen(
            [DATABASEDS, "2", "-ORBendPoint", f"giop:tcp:127.0.0.1:{port}"], env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        subprocess.run([TANGO_ADMIN, "--ping-database", "20"], env=env, check=True, timeout=30)
        yield host
    finally:
        for process in reversed(processes):
            process.terminate()
            try:
                process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(folder, ignore_errors=True)


def admin(host, *args):
    subprocess.run([TANGO_ADMIN, *args], env=dict(os.environ, TANGO_HOST=host), check=True,
                   timeout=30)


def test_registered_in_a_tango_database_with_its_properties(database, tmp_path):
    host = database
    admin(host, "--add-server", "brelvon-tango/facility", "BrelvonXY", "brelvon/facility/xy")
    admin(host, "--add-server", "brelvon-tango/facility", "BrelvonAxis",
          "brelvon/facility/x,brelvon/facility/y")
    # COM7 and a parity the line does not know: the library's refusal shows they were read.
    admin(host, "--add-property", "brelvon/facility/xy", "Port", "7")
    admin(host, "--add-property", "brelvon/facility/xy", "Settings", "9600,q,7,1")

    link = str(tmp_path / "stage")
    sim = Sim(str(tmp_path), link)
    server = None
    try:
        env = dict(os.environ, TANGO_HOST=host, COM7=link)
        port = free_port()
        server = Server("facility", env, args=["-ORBendPoint", f"giop:tcp:127.0.0.1:{port}"],
                        port=port)
        xy = tango.DeviceProxy(f"tango://{host}/brelvon/facility/xy")
        x = tango.DeviceProxy(f"tango://{host}/brelvon/facility/x")
        assert wait_state(xy, tango.DevState.FAULT) == tango.DevState.FAULT
        assert xy.status().startswith("Connect - ") and "9600,q,7,1" in xy.status(), xy.status()

        db = tango.Database(*host.split(":"))
        db.put_device_property("brelvon/facility/xy", {"Settings": ["9600,o,7,1"]})
        xy.Init()
        assert wait_state(xy, tango.DevState.ON) == tango.DevState.ON, xy.status()
        x.Position = 250
        assert wait_state(x, tango.DevState.ON) == tango.DevState.ON
        assert x.Position == 250 and "6,6,250,0,5000,5000,." in sim.received()
        assert "brelvon/facility/x" in db.get_device_exported("brelvon/facility/*")
    finally:
        if server:
            server.close()
        sim.close()
