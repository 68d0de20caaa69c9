"""The loopback servers of the benchmark: nginx (sendfile) and kxdevserver processes.

Every server started here is stopped by stop(); all listen on 127.0.0.0/8 only.
"""
import os
import signal
import subprocess
import time


def nginx_conf(work, addresses, port, access_log=None, rate=0):
    """access_log: a file that gets one line per request, "<bytes sent> <body bytes sent>
    <status> <URI>"; rate: each connection's cap in bytes a second (0: none)."""
    log = f"access_log {access_log} counted;" if access_log else "access_log off;"
    cap = f"limit_rate {rate};" if rate else ""
    servers = "".join(f"""
    server {{
        listen {addr}:{port};
        root {work}/www;
        sendfile on;
        tcp_nopush on;
        {log}
        {cap}
    }}""" for addr in addresses)
    return f"""
worker_processes 1;
daemon off;
pid {work}/nginx.pid;
error_log {work}/error.log;
events {{ worker_connections 256; }}
http {{
    keepalive_requests 100000;
    log_format counted '$bytes_sent $body_bytes_sent $status $request_uri';
    {servers}
}}
"""


class Servers:
    def __init__(self, work, kxdevserver):
        self.work = work
        self.kxdevserver = kxdevserver
        self.running = []  # (process, signal that stops it)
        self.started = 0  # never reset: a ready file left by a stopped server must not count

    def start_nginx(self, addresses, port, probe_url, access_log=None, rate=0):
        """nginx serving the files under work/www (access_log and rate as for nginx_conf);
        False when it does not answer probe_url."""
        with open(f"{self.work}/nginx.conf", "w") as f:
            f.write(nginx_conf(self.work, addresses, port, access_log, rate))
        proc = subprocess.Popen(["nginx", "-c", f"{self.work}/nginx.conf", "-p", self.work])
        self.running.append((proc, signal.SIGQUIT))
        time.sleep(1)
        probe = subprocess.run(["curl", "-s", "--noproxy", "*", "-o", "/dev/null", "-w",
                                "%{http_code}", "-r", "0-0", probe_url],
                               capture_output=True, text=True)
        return probe.stdout == "206"

    def start_devserver(self, file, url_path, addresses, port, rate, faults=()):
        """One kxdevserver serving file at url_path on every address, the cap (bytes a second)
        shared by all connections of each address; faults as for --fault, one text each. False
        when it does not start listening."""
        self.started += 1
        ready = f"{self.work}/devserver-{self.started}.ready"
        cmd = [self.kxdevserver, "--package", file, "--package-path", url_path,
               "--rate-limit", str(rate), "--ready-file", ready]
        cmd += [a for addr in addresses for a in ("--http", f"{addr}:{port}")]
        cmd += [a for fault in faults for a in ("--fault", fault)]
        proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL)
        self.running.append((proc, signal.SIGTERM))
        while not os.path.exists(ready) and proc.poll() is None:
            time.sleep(0.1)
        return proc.poll() is None

    def start_mirrors(self, file, url_path, port, rates, faults=None):
        """One kxdevserver per address of rates (its cap, bytes a second), all on port: a cap
        and faults hold for every listener of a process alike, so each mirror needs its own.
        faults maps an address to its --fault texts. False when one does not start."""
        faults = faults or {}
        return all(self.start_devserver(file, url_path, [address], port, rate,
                                        faults.get(address, ()))
                   for address, rate in rates.items())

    def stop(self):
        for proc, sig in self.running:
            if proc.poll() is None:
                proc.send_signal(sig)
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        self.running = []
