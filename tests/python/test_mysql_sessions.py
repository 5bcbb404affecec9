"""MySQL sessions of the module: TLS when the URL requires it, the certificate checked as the mode asks, and values
too long for their column refused."""

import subprocess
import sys
from pathlib import Path

import pytest

from enqueue_checks import job_count
from tavrin import ActiveJob, Tavrin

TOO_LONG = "k" * 256


class Keyed(ActiveJob):
    concurrency_limit = 1

    def concurrency_key(self, key="short", **kwargs):
        return key


@pytest.mark.parametrize("database", ["mysql"], indirect=True)
def test_required_tls_is_refused_by_a_server_that_offers_none(database, no_queue_file):
    assert database.query("SHOW VARIABLES LIKE 'have_ssl'") != [["have_ssl", "YES"]], "needs a server without TLS"
    with pytest.raises(ConnectionError, match=r"TLS is required \(sslmode=require\) but the server does not offer it"):
        Tavrin(database.url + "?ssl-mode=REQUIRED", table_name_prefix=database.prefix)
    plain = Tavrin(database.url, table_name_prefix=database.prefix)
    try:
        assert plain.ping() is True
    finally:
        plain.close()


@pytest.mark.parametrize("database", ["mysql"], indirect=True)
@pytest.mark.parametrize(
    "args, options", [((), {"_queue": TOO_LONG}), ((TOO_LONG,), {})], ids=["queue name", "concurrency key"]
)
def test_values_too_long_for_their_column_are_refused(client, database, args, options):
    client.register_job_class(Keyed)
    with pytest.raises(RuntimeError, match="Data too long"):
        client.perform_later(Keyed, *args, **options)
    assert job_count(database) == 0



def openssl(*args):
    subprocess.run(["openssl", *map(str, args)], check=True, capture_output=True)


def signed_certificate(directory, ca, name, subject_alt_name):
    """A server certificate and key for `subject_alt_name`, signed by the CA named `ca`."""
    key, request, certificate = (directory / f"{name}.{suffix}" for suffix in ("key", "csr", "pem"))
    (directory / f"{name}.ext").write_text(f"subjectAltName={subject_alt_name}\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request, "-subj", f"/CN={name}")
    openssl("x509", "-req", "-in", request, "-CA", directory / f"{ca}.pem", "-CAkey", directory / f"{ca}.key",
            "-CAcreateserial", "-out", certificate, "-days", "2", "-extfile", directory / f"{name}.ext")
    return certificate, key


@pytest.fixture(scope="module")
def tls_servers(tmp_path_factory):
    """Fake TLS servers by the name their certificate is for ("127.0.0.1" or "elsewhere"), both signed by "ca"
    (a CA certificate in the directory beside "other-ca")."""
    directory = tmp_path_factory.mktemp("tls")
    for ca in ("ca", "other-ca"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", directory / f"{ca}.key",
                "-out", directory / f"{ca}.pem", "-days", "2", "-subj", f"/CN={ca}")
    servers, ports = [], {}
    try:
        for name, subject_alt_name in (("127.0.0.1", "IP:127.0.0.1"), ("elsewhere", "DNS:elsewhere.example")):
            certificate, key = signed_certificate(directory, "ca", name, subject_alt_name)
            server = subprocess.Popen(
                [sys.executable, Path(__file__).with_name("fake_tls_mysql.py"), certificate, key],
                stdout=subprocess.PIPE, text=True,
            )
            servers.append(server)
            ports[name] = int(server.stdout.readline())
        yield directory, ports
    finally:
        for server in servers:
            server.kill()
            server.wait()
            server.stdout.close()


# verify-ca checks the chain only, verify-full the host name too; require checks nothing without a CA.
@pytest.mark.parametrize(
    "server, mode, ca, refusal",
    [
        ("elsewhere", "require", None, None),
        ("elsewhere", "verify-ca", "ca", None),
        ("elsewhere", "verify-ca", "other-ca", "unable to get local issuer certificate"),
        ("elsewhere", "verify-ca", None, "unable to get local issuer certificate"),
        ("elsewhere", "verify-full", "ca", "Validation of SSL server certificate failed"),
        ("127.0.0.1", "verify-full", "ca", None),
    ],
)
def test_certificate_verification_by_mode(no_queue_file, tls_servers, server, mode, ca, refusal):
    directory, ports = tls_servers
    url = f"mysql://app@127.0.0.1:{ports[server]}/app?sslmode={mode}"
    if ca:
        url += f"&sslrootcert={directory / ca}.pem"
    if refusal:
        with pytest.raises(ConnectionError, match=refusal):
            Tavrin(url)
    else:
        Tavrin(url).close()
