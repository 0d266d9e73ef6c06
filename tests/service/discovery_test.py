#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# kolm-eventd's WS-Discovery over UDP, in a network namespace of the test's
# own (only lo, with multicast and a route for 224.0.0.0/4), so nothing is
# ever sent on the machine's interfaces: directed probes on 127.0.0.1,
# multicast probes, Hello and Bye, the rate bound, and Debian's onvif-util
# finding the device. Exits 77 (skipped) where no namespace can be made.
import faulthandler
import os
import shutil
import socket
import subprocess
import sys
import time
import unittest
import urllib.request
import uuid
import xml.etree.ElementTree as ET

EVENTD = os.environ.get('KOLM_EVENTD', 'kolm-eventd')
GROUP = '239.255.255.250'
PORT = 3702
NS = {
    's': 'http://www.w3.org/2003/05/soap-envelope',
    'a': 'http://schemas.xmlsoap.org/ws/2004/08/addressing',
    'd': 'http://schemas.xmlsoap.org/ws/2005/04/discovery',
}


def enter_namespace():
    if os.environ.get('KOLM_IN_NETNS') == '1':
        return
    unshare = shutil.which('unshare')
    if not unshare:
        print('unshare not found: skipped')
        sys.exit(77)
    args = [unshare, '--net'] if os.geteuid() == 0 else [unshare, '--net', '--map-root-user']
    if subprocess.run(args + ['true'], capture_output=True).returncode != 0:
        print('cannot make a network namespace here: skipped')
        sys.exit(77)
    env = dict(os.environ, KOLM_IN_NETNS='1')
    sys.exit(subprocess.run(args + [sys.executable] + sys.argv, env=env).returncode)


def set_up_loopback():
    for cmd in (['ip', 'link', 'set', 'lo', 'up'], ['ip', 'link', 'set', 'lo', 'multicast', 'on'],
                ['ip', 'route', 'add', '224.0.0.0/4', 'dev', 'lo']):
        subprocess.run(cmd, check=True)


def probe(body='<d:Probe/>', message_id=None):
    message_id = message_id or f'urn:uuid:{uuid.uuid4()}'
    return message_id, (
        '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
        'xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing" '
        'xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery" '
        'xmlns:dn="http://www.onvif.org/ver10/network/wsdl" '
        'xmlns:tds="http://www.onvif.org/ver10/device/wsdl"><s:Header>'
        '<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action>'
        f'<a:MessageID>{message_id}</a:MessageID>'
        '<a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>'
        f'</s:Header><s:Body>{body}</s:Body></s:Envelope>').encode()


class Service:
    def __init__(self, *args):
        self.process = subprocess.Popen([EVENTD, '--address', '127.0.0.1', '--port', '0', '--discovery', *args],
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        assert line.startswith('kolm-eventd listening on '), line
        self.base = line.split()[-1]
        assert self.process.stdout.readline().startswith('kolm-eventd discovery on udp port')

    def soap(self, path, body):
        envelope = ('<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
                    'xmlns:tds="http://www.onvif.org/ver10/device/wsdl">'
                    f'<s:Body>{body}</s:Body></s:Envelope>').encode()
        request = urllib.request.Request(self.base + path, envelope,
                                         {'Content-Type': 'application/soap+xml; charset=utf-8'})
        try:
            with urllib.request.urlopen(request, timeout=10) as r:
                return r.status, r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode()

    def stop(self):
        if self.process.stdout.closed:
            return
        if self.process.poll() is None:
            self.process.terminate()
        code = self.process.wait(timeout=10)
        self.process.stdout.close()
        assert code == 0, f'kolm-eventd exited with {code}'


def socket_to(timeout=1.0):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(('127.0.0.1', 0))
    s.settimeout(timeout)
    return s


def answers(s, limit=100):
    out = []
    try:
        while len(out) < limit:
            out.append(ET.fromstring(s.recvfrom(65536)[0]))
    except socket.timeout:
        pass
    return out


def text(doc, path):
    node = doc.find(path, NS)
    return None if node is None else node.text


def group_listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((GROUP, PORT))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 socket.inet_aton(GROUP) + socket.inet_aton('127.0.0.1'))
    s.settimeout(2)
    return s


class Discovery(unittest.TestCase):
    def setUp(self):
        self.service = Service('--scope', 'onvif://www.onvif.org/location/lab/bench%201')
        self.addCleanup(self.service.stop)

    def ask(self, datagram, to=('127.0.0.1', PORT), timeout=1.0):
        s = socket_to(timeout)
        self.addCleanup(s.close)
        s.sendto(datagram, to)
        return answers(s)

    def test_directed_probes_match_types_and_scopes(self):
        rows = [
            ('<d:Probe/>', True),
            ('<d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe>', True),
            ('<d:Probe><d:Types>tds:Device</d:Types>'
             '<d:Scopes>onvif://www.onvif.org/name onvif://www.onvif.org/location/lab</d:Scopes></d:Probe>', True),
            ('<d:Probe><d:Scopes MatchBy="http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc3986">'
             'onvif://www.onvif.org/location/lab/bench%201</d:Scopes></d:Probe>', True),
            ('<d:Probe><d:Scopes>onvif://www.onvif.org/location/la</d:Scopes></d:Probe>', False),
            ('<d:Probe><d:Types xmlns:p="http://example.com">p:Printer</d:Types></d:Probe>', False),
        ]
        for body, answered in rows:
            message_id, datagram = probe(body)
            got = self.ask(datagram, timeout=0.5 if not answered else 2)
            self.assertEqual(len(got), 1 if answered else 0, body)
            if not answered:
                continue
            match = got[0]
            self.assertEqual(text(match, 's:Header/a:RelatesTo'), message_id)
            self.assertEqual(text(match, 's:Header/a:Action'),
                             'http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches')
            m = 's:Body/d:ProbeMatches/d:ProbeMatch/'
            self.assertRegex(text(match, m + 'a:EndpointReference/a:Address'), r'^urn:uuid:[0-9a-f-]{36}$')
            self.assertEqual(text(match, m + 'd:XAddrs'), self.service.base + '/onvif/device_service')
            self.assertEqual(text(match, m + 'd:Types').split(), ['dn:NetworkVideoTransmitter', 'tds:Device'])
            scopes = text(match, m + 'd:Scopes').split()
            self.assertIn('onvif://www.onvif.org/location/lab/bench%201', scopes)
            self.assertIn('onvif://www.onvif.org/Profile/Streaming', scopes)
            self.assertEqual(text(match, m + 'd:MetadataVersion'), '1')

    def test_resolve_answers_for_its_own_endpoint_only(self):
        _, datagram = probe()
        endpoint = text(self.ask(datagram)[0], 's:Body/d:ProbeMatches/d:ProbeMatch/a:EndpointReference/a:Address')
        for address, answered in ((endpoint, True), ('urn:uuid:00000000-0000-0000-0000-000000000000', False)):
            message_id, datagram = probe('<d:Resolve><a:EndpointReference><a:Address>'
                                         f'{address}</a:Address></a:EndpointReference></d:Resolve>')
            got = self.ask(datagram, timeout=0.5)
            self.assertEqual(len(got), 1 if answered else 0)
            if answered:
                self.assertEqual(text(got[0], 's:Header/a:RelatesTo'), message_id)
                self.assertEqual(text(got[0], 's:Body/d:ResolveMatches/d:ResolveMatch/d:XAddrs'),
                                 self.service.base + '/onvif/device_service')

    def test_malformed_datagrams_get_nothing_and_soap_still_answers(self):
        _, good = probe()
        for datagram in (b'', b'\xff\xfe garbage', good[:-20], b'<!DOCTYPE x [<!ENTITY a "b">]>' + good,
                         good.replace(b'<a:MessageID>', b'<a:Other>').replace(b'</a:MessageID>', b'</a:Other>'),
                         b'<x>' * 100 + good, good + b' ' * 20000):
            self.assertEqual(self.ask(datagram, timeout=0.3), [], datagram[:60])
        status, body = self.service.soap('/onvif/device_service', '<tds:GetSystemDateAndTime/>')
        self.assertEqual(status, 200, body)
        self.assertEqual(len(self.ask(good)), 1)

    def test_a_flood_is_answered_within_the_rate_and_soap_keeps_answering(self):
        s = socket_to(0.5)
        self.addCleanup(s.close)
        sent = 2000
        for _ in range(sent):
            s.sendto(probe()[1], ('127.0.0.1', PORT))
        status, _ = self.service.soap('/onvif/device_service', '<tds:GetSystemDateAndTime/>')
        self.assertEqual(status, 200)
        got = len(answers(s, limit=sent))
        self.assertGreater(got, 0)
        self.assertLess(got, sent // 4)

    def test_probes_follow_the_scopes_and_the_mode_set_over_soap(self):
        listener = group_listener()
        self.addCleanup(listener.close)
        room = '<d:Probe><d:Scopes>onvif://www.onvif.org/location/room9</d:Scopes></d:Probe>'

        def device(call):
            status, body = self.service.soap('/onvif/device_service', call)
            self.assertEqual(status, 200, body)
            return body

        def announced():
            return ET.fromstring(listener.recvfrom(65536)[0])

        self.assertEqual(self.ask(probe(room)[1], timeout=0.5), [])
        device('<tds:AddScopes><tds:ScopeItem>onvif://www.onvif.org/location/room9</tds:ScopeItem></tds:AddScopes>')
        hello = announced()
        self.assertIn('onvif://www.onvif.org/location/room9', text(hello, 's:Body/d:Hello/d:Scopes').split())
        self.assertEqual(text(hello, 's:Body/d:Hello/d:MetadataVersion'), '2')
        self.assertEqual(len(self.ask(probe(room)[1])), 1)

        device('<tds:SetDiscoveryMode><tds:DiscoveryMode>NonDiscoverable</tds:DiscoveryMode></tds:SetDiscoveryMode>')
        self.assertEqual(text(announced(), 's:Header/a:Action'), 'http://schemas.xmlsoap.org/ws/2005/04/discovery/Bye')
        self.assertIn('>NonDiscoverable<', device('<tds:GetDiscoveryMode/>'))
        self.assertEqual(self.ask(probe()[1], timeout=0.5), [])
        device('<tds:SetDiscoveryMode><tds:DiscoveryMode>Discoverable</tds:DiscoveryMode></tds:SetDiscoveryMode>')
        self.assertEqual(text(announced(), 's:Header/a:Action'), 'http://schemas.xmlsoap.org/ws/2005/04/discovery/Hello')

        device('<tds:RemoveScopes><tds:ScopeItem>onvif://www.onvif.org/location/room9</tds:ScopeItem></tds:RemoveScopes>')
        self.assertEqual(self.ask(probe(room)[1], timeout=0.5), [])

    def test_multicast_probe_gets_a_unicast_probe_match(self):
        s = socket_to(2)
        self.addCleanup(s.close)
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton('127.0.0.1'))
        message_id, datagram = probe('<d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe>')
        # Sent more than once, as WS-Discovery repeats multicast messages:
        # answered once.
        for _ in range(3):
            s.sendto(datagram, (GROUP, PORT))
        got = answers(s)
        self.assertEqual(len(got), 1)
        self.assertEqual(text(got[0], 's:Header/a:RelatesTo'), message_id)


class Lifecycle(unittest.TestCase):
    def test_hello_at_start_bye_at_stop_and_one_endpoint_across_restarts(self):
        listener = group_listener()
        self.addCleanup(listener.close)
        endpoints = []
        for _ in range(2):
            service = Service()
            self.addCleanup(service.stop)
            hello = ET.fromstring(listener.recvfrom(65536)[0])
            self.assertEqual(text(hello, 's:Header/a:Action'), 'http://schemas.xmlsoap.org/ws/2005/04/discovery/Hello')
            self.assertEqual(text(hello, 's:Body/d:Hello/d:XAddrs'), service.base + '/onvif/device_service')
            endpoints.append(text(hello, 's:Body/d:Hello/a:EndpointReference/a:Address'))
            service.stop()
            bye = ET.fromstring(listener.recvfrom(65536)[0])
            self.assertEqual(text(bye, 's:Header/a:Action'), 'http://schemas.xmlsoap.org/ws/2005/04/discovery/Bye')
            self.assertEqual(text(bye, 's:Body/d:Bye/a:EndpointReference/a:Address'), endpoints[-1])
        self.assertEqual(endpoints[0], endpoints[1])


class OnvifUtil(unittest.TestCase):
    @unittest.skipUnless(shutil.which('onvif-util'), 'onvif-util not installed (Debian: onvif-tools)')
    def test_onvif_util_finds_the_device_by_multicast_and_reads_it(self):
        # onvif-util reaches even an address it is given by a multicast
        # probe, then reads it over SOAP.
        def run(*args, commands='quit\n'):
            return subprocess.run(['onvif-util', *args], input=commands, capture_output=True, text=True,
                                  timeout=30).stdout

        service = Service()
        self.addCleanup(service.stop)
        found = run('-a')
        # The address and the host name (GetHostname), then the scope's name.
        self.assertRegex(found, r'127\.0\.0\.1 \S*\(kolm-eventd\)')
        read = run('127.0.0.1', commands='get profiles\nget rtsp\nquit\n')
        self.assertIn('name:   kolm-eventd', read)
        self.assertIn('Token 0: profile_1', read)
        self.assertIn('rtsp://127.0.0.1/kolm-eventd/no-video', read)
        service.stop()
        # With credentials it signs in with a UsernameToken. (Its later
        # requests may repeat a token to the millisecond, which is refused
        # as a replay, so only its first reads are certain.)
        service = Service('--user', 'admin', '--password', 'pw')
        self.addCleanup(service.stop)
        read = run('-u', 'admin', '-p', 'pw', '127.0.0.1')
        self.assertIn('successfully connected to host', read)
        self.assertIn('name:   kolm-eventd', read)


if __name__ == '__main__':
    # A hang shows where it is before the suite's timeout ends the test.
    faulthandler.dump_traceback_later(100, exit=True)
    enter_namespace()
    set_up_loopback()
    unittest.main(verbosity=2)
