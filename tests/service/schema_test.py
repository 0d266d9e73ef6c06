#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Every kind of answer kolm-eventd gives, and its Notify, validated against
# ONVIF's WSDLs and schemas and the WS-* schemas they import (offline, with
# their XML catalog), as a client that maps answers through the WSDLs reads
# them. Each envelope is validated whole: the SOAP schema's Header and Body
# take any element laxly, so each element that the schema set declares is
# checked strictly. Exits 77 (skipped) without lxml or the schemas.
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

SCHEMAS = os.environ.get('KOLM_ONVIF_SCHEMAS', os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'shared', 'onvif-schemas'))
EVENTD = os.environ.get('KOLM_EVENTD', 'kolm-eventd')
if not os.path.exists(os.path.join(SCHEMAS, 'catalog.xml')):
    print(f'no ONVIF schemas at {SCHEMAS}: skipped')
    sys.exit(77)

work = tempfile.mkdtemp(prefix='kolm-schemas-')
shutil.copytree(SCHEMAS, os.path.join(work, 's'))
root = os.path.join(work, 's')
# libxml2 reads the catalog when it first resolves a URL.
os.environ['XML_CATALOG_FILES'] = os.path.join(root, 'catalog.xml')
try:
    from lxml import etree
except ImportError:
    print('python3-lxml not installed: skipped')
    sys.exit(77)

XS = 'http://www.w3.org/2001/XMLSchema'
WSDL = 'http://schemas.xmlsoap.org/wsdl/'


def build_schema():
    # libxml2 enforces Unique Particle Attribution, which one type of
    # onvif.xsd breaks with a wildcard that can match the element before
    # it; nothing the service writes uses that type.
    onvif = os.path.join(root, 'ver10/schema/onvif.xsd')
    with open(onvif, encoding='utf-8') as f:
        text = f.read()
    start = text.index('<xs:complexType name="VideoSourceConfigurationOptionsExtension2">')
    end = text.index('</xs:complexType>', start)
    text = text[:start] + text[start:end].replace('namespace="##targetNamespace"', 'namespace="##other"') + text[end:]
    with open(onvif, 'w', encoding='utf-8') as f:
        f.write(text)

    # libxml2 imports a namespace once, from the first location it meets:
    # the shared ones first.
    imports = [
        ('http://www.w3.org/XML/1998/namespace', 'ext/xml.xsd'),
        ('http://www.w3.org/2005/05/xmlmime', 'ext/xmlmime.xsd'),
        ('http://www.w3.org/2004/08/xop/include', 'ext/xop-include.xsd'),
        ('http://www.w3.org/2003/05/soap-envelope', 'ext/soap-envelope.xsd'),
        ('http://www.onvif.org/ver10/schema', 'ver10/schema/onvif.xsd'),
        ('http://docs.oasis-open.org/wsn/b-2', 'ext/b-2.xsd'),
        ('http://docs.oasis-open.org/wsrf/r-2', 'ext/r-2.xsd'),
        ('http://docs.oasis-open.org/wsrf/bf-2', 'ext/bf-2.xsd'),
        ('http://www.w3.org/2005/08/addressing', 'ext/ws-addr.xsd'),
    ]
    # The message schemas sit in the WSDLs' types, beside the WSDL so that
    # their relative imports hold; each keeps the WSDL root's namespaces.
    for wsdl in ('ver10/device/wsdl/devicemgmt.wsdl', 'ver10/events/wsdl/event.wsdl', 'ver10/media/wsdl/media.wsdl'):
        doc = etree.parse(os.path.join(root, wsdl))
        nsmap = doc.getroot().nsmap
        for i, schema in enumerate(doc.getroot().iterfind(f'{{{WSDL}}}types/{{{XS}}}schema')):
            copy = etree.Element(f'{{{XS}}}schema', nsmap={**nsmap, **schema.nsmap})
            for k, v in schema.attrib.items():
                copy.set(k, v)
            copy.extend(list(schema))
            path = os.path.join(root, f'{wsdl}.{i}.xsd')
            etree.ElementTree(copy).write(path)
            imports.append((schema.get('targetNamespace'), os.path.relpath(path, root)))
    wrapper = ''.join(f'<xs:import namespace="{ns}" schemaLocation="{loc}"/>' for ns, loc in imports)
    path = os.path.join(root, 'all.xsd')
    with open(path, 'w') as f:
        f.write(f'<xs:schema xmlns:xs="{XS}">{wrapper}</xs:schema>')
    return etree.XMLSchema(etree.parse(path))


class Consumer(http.server.BaseHTTPRequestHandler):
    received = []

    def do_POST(self):
        body = self.rfile.read(int(self.headers['Content-Length']))
        Consumer.received.append(body)
        self.send_response(200)
        self.send_header('Content-Type', 'application/soap+xml')
        self.send_header('Content-Length', '0')
        self.end_headers()

    def log_message(self, *args):
        pass


def envelope(body):
    return ('<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
            'xmlns:tds="http://www.onvif.org/ver10/device/wsdl" xmlns:tev="http://www.onvif.org/ver10/events/wsdl" '
            'xmlns:trt="http://www.onvif.org/ver10/media/wsdl" xmlns:wsnt="http://docs.oasis-open.org/wsn/b-2" '
            'xmlns:tns1="http://www.onvif.org/ver10/topics">'
            f'<s:Body>{body}</s:Body></s:Envelope>')


class Schemas(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.schema = build_schema()
        cls.consumer = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Consumer)
        threading.Thread(target=cls.consumer.serve_forever, daemon=True).start()
        cls.process = subprocess.Popen([EVENTD, '--address', '127.0.0.1', '--port', '0',
                                        '--scope', 'onvif://www.onvif.org/location/lab'],
                                       stdout=subprocess.PIPE, text=True)
        cls.base = cls.process.stdout.readline().split()[-1]

    @classmethod
    def tearDownClass(cls):
        cls.process.terminate()
        cls.process.wait(timeout=10)
        cls.process.stdout.close()
        cls.consumer.shutdown()
        shutil.rmtree(work, ignore_errors=True)

    def post(self, path, body, raw=False):
        data = body.encode() if raw else envelope(body).encode()
        request = urllib.request.Request(self.base + path, data, {'Content-Type': 'application/soap+xml'})
        try:
            with urllib.request.urlopen(request, timeout=10) as r:
                return r.read()
        except urllib.error.HTTPError as e:
            return e.read()

    def inject(self, event):
        request = urllib.request.Request(self.base + '/kolm/events', json.dumps(event).encode(),
                                         {'Content-Type': 'application/json'})
        urllib.request.urlopen(request, timeout=10).read()

    def assertValid(self, name, xml):
        doc = etree.fromstring(xml)
        if not self.schema.validate(doc):
            self.fail(f'{name}: {self.schema.error_log}\n{xml.decode()[:3000]}')
        # Lax means an element the schemas do not declare passes unseen: the
        # header blocks, the answer and a fault's detail must each be one
        # they declare, so each is validated as a document of its own too.
        soap = '{http://www.w3.org/2003/05/soap-envelope}'
        for part in doc.xpath('s:Header/* | s:Body/* | s:Body/s:Fault/s:Detail/*',
                              namespaces={'s': soap[1:-1]}):
            if part.tag == soap + 'Fault':
                continue
            alone = etree.fromstring(etree.tostring(part))
            if not self.schema.validate(alone):
                self.fail(f'{name}: {part.tag}: {self.schema.error_log}\n{xml.decode()[:3000]}')

    def test_every_answer_and_notify_validates(self):
        motion = {'topic': 'tns1:RuleEngine/CellMotionDetector/Motion', 'property': True,
                  'source': {'VideoSourceConfigurationToken': '1', 'VideoAnalyticsConfigurationToken': 'a',
                             'Rule': 'r'},
                  'data': {'IsMotion': 'true'}}
        self.inject(motion)
        device, events, media = '/onvif/device_service', '/onvif/event_service', '/onvif/media_service'
        profile = '<trt:ProfileToken>profile_1</trt:ProfileToken>'
        answers = []

        def ask(name, path, body, raw=False):
            answers.append((name, self.post(path, body, raw)))
            return answers[-1][1]

        for op in ('GetSystemDateAndTime', 'GetCapabilities', 'GetDeviceInformation', 'GetServiceCapabilities',
                   'GetScopes', 'GetDiscoveryMode', 'GetHostname', 'GetNetworkInterfaces', 'GetDNS', 'GetNTP'):
            ask(op, device, f'<tds:{op}/>')
        ask('GetServices', device, '<tds:GetServices><tds:IncludeCapability>true</tds:IncludeCapability></tds:GetServices>')
        ask('AddScopes', device, '<tds:AddScopes><tds:ScopeItem>urn:example:a</tds:ScopeItem></tds:AddScopes>')
        ask('RemoveScopes', device, '<tds:RemoveScopes><tds:ScopeItem>urn:example:a</tds:ScopeItem></tds:RemoveScopes>')
        ask('SetScopes', device, '<tds:SetScopes><tds:Scopes>urn:example:b</tds:Scopes></tds:SetScopes>')
        ask('SetDiscoveryMode', device,
            '<tds:SetDiscoveryMode><tds:DiscoveryMode>NonDiscoverable</tds:DiscoveryMode></tds:SetDiscoveryMode>')
        ask('RemoveScopes of a fixed scope', device, '<tds:RemoveScopes><tds:ScopeItem>'
            'onvif://www.onvif.org/name/kolm-eventd</tds:ScopeItem></tds:RemoveScopes>')
        ask('SetDNS', device, '<tds:SetDNS><tds:FromDHCP>true</tds:FromDHCP></tds:SetDNS>')
        for op in ('GetServiceCapabilities', 'GetEventProperties', 'GetEventBrokers'):
            ask(op, events, f'<tev:{op}/>')
        for op in ('GetServiceCapabilities', 'GetProfiles', 'GetVideoSources', 'GetVideoSourceConfigurations'):
            ask(op, media, f'<trt:{op}/>')
        for op in ('GetProfile', 'GetStreamUri', 'GetSnapshotUri'):
            ask(op, media, f'<trt:{op}>{profile}</trt:{op}>')
        ask('GetStreamUri of an unknown profile', media,
            '<trt:GetStreamUri><trt:ProfileToken>other</trt:ProfileToken></trt:GetStreamUri>')

        created = ask('CreatePullPointSubscription', events,
                      '<tev:CreatePullPointSubscription><tev:InitialTerminationTime>PT60S</tev:InitialTerminationTime>'
                      '</tev:CreatePullPointSubscription>')
        pull = etree.fromstring(created).findtext('.//{http://www.w3.org/2005/08/addressing}Address')
        pull = pull[pull.index('/onvif/'):]
        ask('PullMessages', pull, '<tev:PullMessages><tev:Timeout>PT1S</tev:Timeout>'
            '<tev:MessageLimit>10</tev:MessageLimit></tev:PullMessages>')
        ask('SetSynchronizationPoint', pull, '<tev:SetSynchronizationPoint/>')
        ask('Renew', pull, '<wsnt:Renew><wsnt:TerminationTime>PT60S</wsnt:TerminationTime></wsnt:Renew>')
        ask('Unsubscribe', pull, '<wsnt:Unsubscribe/>')
        ask('PullMessages after Unsubscribe', pull, '<tev:PullMessages><tev:Timeout>PT0S</tev:Timeout>'
            '<tev:MessageLimit>1</tev:MessageLimit></tev:PullMessages>')
        ask('Renew after Unsubscribe', pull,
            '<wsnt:Renew><wsnt:TerminationTime>PT60S</wsnt:TerminationTime></wsnt:Renew>')

        consumer = f'http://127.0.0.1:{self.consumer.server_address[1]}/notify'
        subscribed = ask('Subscribe', events, '<wsnt:Subscribe><wsnt:ConsumerReference>'
                         '<wsa:Address xmlns:wsa="http://www.w3.org/2005/08/addressing">'
                         f'{consumer}</wsa:Address></wsnt:ConsumerReference>'
                         '<wsnt:InitialTerminationTime>PT60S</wsnt:InitialTerminationTime></wsnt:Subscribe>')
        self.inject({**motion, 'data': {'IsMotion': 'false'}})
        ask('a refused filter', events, '<tev:CreatePullPointSubscription><tev:Filter>'
            '<wsnt:TopicExpression Dialect="http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet">tns1:a/'
            '</wsnt:TopicExpression></tev:Filter></tev:CreatePullPointSubscription>')
        ask('an unknown operation', events, '<tev:Seek/>')
        ask('not XML', events, '<s:Envelope', raw=True)
        ask('a bad termination time', events, '<tev:CreatePullPointSubscription><tev:InitialTerminationTime>'
            'soon</tev:InitialTerminationTime></tev:CreatePullPointSubscription>')
        push = etree.fromstring(subscribed).findtext('.//{http://www.w3.org/2005/08/addressing}Address')
        deadline = time.monotonic() + 10
        while len(Consumer.received) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        ask('Unsubscribe of a push subscription', push[push.index('/onvif/'):], '<wsnt:Unsubscribe/>')

        self.assertGreaterEqual(len(Consumer.received), 2, 'Notify for the state and the change')
        for i, notify in enumerate(Consumer.received):
            answers.append((f'Notify {i}', notify))
        messages = b''.join(body for name, body in answers if name.startswith(('PullMessages', 'Notify')))
        self.assertIn(b'tt:Message', messages, 'the pull and the Notify carried events')
        for name, body in answers:
            with self.subTest(answer=name):
                self.assertValid(name, body)


if __name__ == '__main__':
    unittest.main(verbosity=2)
