// SPDX-License-Identifier: LGPL-2.1-or-later
// libkolm from GJS through its typelib: GI_TYPELIB_PATH and LD_LIBRARY_PATH
// point at the build. Exits non-zero on the first failed check.
imports.gi.versions.Kolm = '0';
const {GLib, Kolm} = imports.gi;

const CONCRETE_SET = 'http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet';
const ITEM_FILTER = 'http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter';

function check(ok, what) {
    if (!ok)
        throw new Error(`failed: ${what}`);
    print(`ok: ${what}`);
}

const motion = Kolm.Filter.new();
motion.add_topic_expression('tns1', null, CONCRETE_SET, 'tns1:RuleEngine/CellMotionDetector/Motion');
motion.add_message_content(ITEM_FILTER, 'boolean(//SimpleItem[@Name="IsMotion" and @Value="true"])');
check(motion.check() === true, 'a filter converts');
check(motion.to_url_params() ===
    'eventtopic=onvif:RuleEngine/CellMotionDetector/Motion&eventcontent=' +
    'boolean%28%2F%2FSimpleItem%5B%40Name%3D%22IsMotion%22%20and%20%40Value%3D%22true%22%5D%29',
'its URL form is the text alone');

const fresh = Kolm.Filter.new();
fresh.add_topic_expression('tns1', null, CONCRETE_SET, 'tns1:Device');
check(fresh.get_normal_form() === "or(and('topic0' == 'Device' == 'onvif', 'topic1' != '(null)' != '(null)'))",
    'the normal form without a check first');

const rows = [
    ['tns1:Rule Engine', Kolm.Error.TOPIC_PARSE_FAILED, 'InvalidTopicExpressionFault', 'white space'],
    ['tns1:A|', Kolm.Error.TOPIC_PARSE_FAILED, 'InvalidTopicExpressionFault', null],
];
for (const [topic, code, fault, hintWord] of rows) {
    const f = Kolm.Filter.new();
    f.add_topic_expression('tns1', null, CONCRETE_SET, topic);
    let error = null;
    try {
        f.check();
    } catch (e) {
        error = e;
    }
    check(error instanceof GLib.Error, `'${topic}' is refused with a GLib.Error`);
    check(error.matches(Kolm.error_quark(), code), `'${topic}': domain and code ${code}`);
    check(Kolm.error_get_fault(error.code) === fault, `'${topic}': fault ${fault}`);
    const hint = f.explain_error(error);
    if (hintWord)
        check(hint !== null && hint.includes(hintWord), `'${topic}': hint ${hint}`);
    check(f.get_normal_form() === null, `'${topic}': no normal form`);
    let urlError = null;
    try {
        f.to_url_params();
    } catch (e) {
        urlError = e;
    }
    check(urlError !== null && urlError.matches(Kolm.error_quark(), code),
        `'${topic}': the URL form raises code ${code}`);
}
check(Kolm.property_to_string(Kolm.Property.DELETED) === 'Deleted', 'verdict names');
check(Kolm.check_version(Kolm.get_major_version(), 0, 0), 'run-time version');
