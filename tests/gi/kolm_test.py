#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""libkolm from Python through its typelib (PyGObject): GI_TYPELIB_PATH and
LD_LIBRARY_PATH point at the build."""
import unittest

import gi

gi.require_version("Kolm", "0")
from gi.repository import GLib, Kolm  # noqa: E402

CONCRETE_SET = "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet"
ITEM_FILTER = "http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter"
MOTION = 'boolean(//SimpleItem[@Name="IsMotion" and @Value="true"])'


def refusal(filter_):
    with unittest.TestCase().assertRaises(GLib.Error) as caught:
        filter_.check()
    return caught.exception


class FilterTest(unittest.TestCase):
    def test_records_to_url_params(self):
        f = Kolm.Filter.new()
        f.add_topic_expression("tns1", None, CONCRETE_SET, "tns1:RuleEngine/CellMotionDetector/Motion")
        f.add_message_content(ITEM_FILTER, MOTION)
        self.assertTrue(f.check())
        self.assertEqual(
            f.to_url_params(),
            "eventtopic=onvif:RuleEngine/CellMotionDetector/Motion&eventcontent="
            "boolean%28%2F%2FSimpleItem%5B%40Name%3D%22IsMotion%22%20and%20%40Value%3D%22true%22%5D%29",
        )
        self.assertEqual(Kolm.Filter.new().to_url_params(), "eventtopic=")

    def test_refused_filters(self):
        # (topic, content, code, fault, a word of the hint or None)
        rows = [
            ("tns1:Rule Engine", None, Kolm.Error.TOPIC_PARSE_FAILED, "InvalidTopicExpressionFault", "white space"),
            (None, "boolean(//SimpleItem[@Name='IsMotion'])", Kolm.Error.CONTENT_PARSE_FAILED,
             "InvalidMessageContentExpressionFault", "quote"),
            ("tns1:A", 'boolean(//ElementItem[@Name="x"])', Kolm.Error.NO_MATCH, "InvalidFilterFault",
             "no event can match"),
        ]
        for topic, content, code, fault, hint_word in rows:
            with self.subTest(topic=topic, content=content):
                f = Kolm.Filter.new()
                if topic:
                    f.add_topic_expression("tns1", None, CONCRETE_SET, topic)
                if content:
                    f.add_message_content(ITEM_FILTER, content)
                e = refusal(f)
                self.assertEqual(e.domain, "kolm-error-quark")
                self.assertEqual(e.code, int(code))
                self.assertEqual(Kolm.Error(e.code), code)
                self.assertEqual(Kolm.error_get_fault(e.code), fault)
                hint = f.explain_error(e)
                if hint_word:
                    self.assertIn(hint_word, hint)
                # The URL form refuses what does not parse, with the same error.
                if code != Kolm.Error.NO_MATCH:
                    with self.assertRaises(GLib.Error) as again:
                        f.to_url_params()
                    self.assertEqual((again.exception.domain, again.exception.code), (e.domain, e.code))

    def test_copy_is_a_filter_of_its_own(self):
        f = Kolm.Filter.new()
        f.add_topic_expression("tns1", None, CONCRETE_SET, "tns1:Device//.")
        copy = f.copy()
        self.assertEqual(copy.to_url_params(), f.to_url_params())
        copy.add_topic_expression("tns1", None, CONCRETE_SET, "tns1:A|")
        with self.assertRaises(GLib.Error):
            copy.check()
        self.assertTrue(f.check())
        self.assertEqual(f.to_url_params(), "eventtopic=onvif:Device//.")

    def test_normal_form_without_a_check_first(self):
        f = Kolm.Filter.new()
        f.add_topic_expression("tns1", None, CONCRETE_SET, "tns1:Device")
        self.assertEqual(f.get_normal_form(), "or(and('topic0' == 'Device' == 'onvif', 'topic1' != '(null)' != '(null)'))")
        # A record added later is part of the next form.
        f.add_message_content(ITEM_FILTER, 'boolean(//SimpleItem[@Name="a"])')
        self.assertIn("'a' == ", f.get_normal_form())
        # A refused filter has none; check() still raises its error.
        f.add_topic_expression("tns1", None, CONCRETE_SET, "tns1:A|")
        self.assertIsNone(f.get_normal_form())
        self.assertEqual(refusal(f).code, int(Kolm.Error.TOPIC_PARSE_FAILED))

    def test_too_complex(self):
        f = Kolm.Filter.new()
        alternatives = "|".join("tns1:T%d" % i for i in range(101))
        for _ in range(2):
            f.add_topic_expression("tns1", None, CONCRETE_SET, alternatives)
        self.assertEqual(refusal(f).code, int(Kolm.Error.FILTER_TOO_COMPLEX))


class NamesTest(unittest.TestCase):
    def test_enumerations_and_versions(self):
        self.assertEqual(Kolm.Property.to_string(Kolm.Property.CHANGED), "Changed")
        self.assertIsNone(Kolm.property_to_string(Kolm.Property.IGNORE))
        self.assertEqual(Kolm.Error.FAILED.value_nick, "failed")
        self.assertEqual(Kolm.get_major_version(), 0)
        self.assertTrue(Kolm.check_version(0, 0, 0))
        self.assertFalse(Kolm.check_version(1, 0, 0))

    def test_serializers(self):
        Kolm.EventSerializer.new().reset_properties()
        Kolm.NotificationSerializer.new().reset_properties()


if __name__ == "__main__":
    unittest.main(verbosity=2)
