"""Holds docs/openapi.yaml and the real service to each other: every documented operation is
driven through every documented answer, and every answer must be documented with its status,
headers, Content-Type and body. The test fails when an answer is not in the description, or
when the description promises an answer, a text or a variant that no request produced.

Run by CTest (see tests/CMakeLists.txt) with ORNIKA_BINARY, ORNIKA_SIM_TOOL, ORNIKA_INSTALL_DIR
and ORNIKA_OPENAPI set.
"""

import base64
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import unittest

import yaml

from service_harness import API, Service

SERIAL = "5fa1c0de0042d00d"
FAULTY = "5fa1c0de00420bad"  # a TSE whose library calls fail as SIM_CONTROL.json says
UNKNOWN = "0123456789abcdef"
THROTTLED_SOURCE = "127.0.0.2"
# Requests without credentials count as failed authentications of their address: they come from
# an address of their own, so that the throttle leaves the other requests alone.
ANONYMOUS_SOURCE_PREFIX = "127.0.1."
# Documented answers that no request of this test can bring about, with the reason. Should one
# come all the same, it is still checked against its description.
NOT_DRIVEN = {
    "503": "needs 4096 requests in flight at once, more than the connections one test can open",
}
# Problem codes that no request of this test can bring about.
CODES_NOT_DRIVEN = {
    "overloaded": NOT_DRIVEN["503"],
    "internal-error": "an unexpected failure inside the service",
    "not-found": "a path outside the API, which the description does not list",
}
PROBLEM = "application/problem+json"
# Header fields that differ between an answer and its problem form.
FORM_FIELDS = {"content-type", "content-length", "date"}


class Description:
    """The OpenAPI document with $refs resolved, and what of it the test has seen."""

    def __init__(self, path):
        with open(path) as f:
            self.doc = yaml.safe_load(f)
        self.covered = set()      # (path, method, status)
        self.seen_values = {}     # id(enum schema) -> set of values seen
        self.seen_branches = {}   # id(anyOf schema) -> set of branch indexes that matched
        self.schema_names = {}    # id(schema) -> where it stands, for messages

    def resolve(self, node):
        while isinstance(node, dict) and "$ref" in node:
            target = self.doc
            for part in node["$ref"].lstrip("#/").split("/"):
                target = target[part]
            node = target
        return node

    def operations(self):
        for path, item in self.doc["paths"].items():
            for method, op in item.items():
                if method in ("get", "post", "put", "delete", "patch", "head", "options"):
                    yield path, method, op

    def operation(self, path, method):
        return self.doc["paths"][path][method.lower()]

    def parameters(self, path, method):
        item = self.doc["paths"][path]
        params = [self.resolve(p) for p in item.get("parameters", [])]
        params += [self.resolve(p) for p in self.operation(path, method).get("parameters", [])]
        return {(p["in"], p["name"]): p for p in params}

    def statuses(self, path, method):
        return set(self.operation(path, method)["responses"])

    # --- schema validation (the part of JSON Schema the description uses) ---

    def validate(self, schema, value, where):
        schema = self.resolve(schema)
        errors = []
        self._validate(schema, value, where, errors)
        return errors

    def _validate(self, schema, value, where, errors):
        schema = self.resolve(schema)
        self.schema_names.setdefault(id(schema), where)
        for i, branch in enumerate(schema.get("allOf", [])):
            self._validate(branch, value, f"{where}/allOf/{i}", errors)
        if "not" in schema and not self._check(schema["not"], value, f"{where}/not"):
            errors.append(f"{where}: {value!r} is one of the values documented as excluded")
        if "const" in schema and value != schema["const"]:
            errors.append(f"{where}: {value!r} is not {schema['const']!r}")
        if "enum" in schema:
            if value in schema["enum"]:
                self.seen_values.setdefault(id(schema), set()).add(value)
            else:
                errors.append(f"{where}: {value!r} is not one of {schema['enum']!r}")
        if "anyOf" in schema:
            matched = [i for i, branch in enumerate(schema["anyOf"])
                       if not self._check(branch, value, f"{where}/anyOf/{i}")]
            if not matched:
                errors.append(f"{where}: {value!r} matches none of the documented forms")
            self.seen_branches.setdefault(id(schema), set()).update(matched)
        kind = schema.get("type")
        if kind is None and isinstance(value, dict) and ("properties" in schema or "required" in schema):
            kind = "object"  # a schema that only adds to the object of another (allOf)
        if isinstance(kind, list):
            if value is None and "null" in kind:
                return
            kind = next(k for k in kind if k != "null")
        if kind == "boolean" and not isinstance(value, bool):
            errors.append(f"{where}: {value!r} is not a boolean")
        if kind == "string":
            if not isinstance(value, str):
                errors.append(f"{where}: {value!r} is not a string")
                return
            if "pattern" in schema and not re.search(schema["pattern"], value):
                errors.append(f"{where}: {value[:200]!r} does not match {schema['pattern']!r}")
            if schema.get("contentMediaType") == "application/json":
                try:
                    content = json.loads(value)
                except ValueError:
                    errors.append(f"{where}: {value!r} is documented as JSON text but is not")
                    return
                self._validate(schema.get("contentSchema", {}), content, f"{where}/content", errors)
        elif kind == "integer":
            if not isinstance(value, int) or isinstance(value, bool):
                errors.append(f"{where}: {value!r} is not an integer")
                return
            if "minimum" in schema and value < schema["minimum"]:
                errors.append(f"{where}: {value} is below {schema['minimum']}")
            if "maximum" in schema and value > schema["maximum"]:
                errors.append(f"{where}: {value} is above {schema['maximum']}")
        elif kind == "array":
            if not isinstance(value, list):
                errors.append(f"{where}: {value!r} is not an array")
                return
            for i, item in enumerate(value):
                self._validate(schema.get("items", {}), item, f"{where}/{i}", errors)
        elif kind == "object":
            if not isinstance(value, dict):
                errors.append(f"{where}: {value!r} is not an object")
                return
            properties = schema.get("properties", {})
            for name in schema.get("required", []):
                if name not in value:
                    errors.append(f"{where}: member {name!r} is missing")
            for name, member in value.items():
                if name in properties:
                    self._validate(properties[name], member, f"{where}/{name}", errors)
                elif schema.get("additionalProperties") is False:
                    errors.append(f"{where}: member {name!r} is not documented")

    def _check(self, schema, value, where):
        errors = []
        self._validate(schema, value, where, errors)
        return errors

    # --- answers ---

    def check_answer(self, path, method, answer, head=False):
        """Errors of one answer against the description (empty when it agrees)."""
        status, headers, body = answer
        where = f"{method.upper()} {path} {status}"
        responses = self.operation(path, method)["responses"]
        if str(status) not in responses:
            return [f"{where}: status not documented (body {body!r})"]
        self.covered.add((path, method.lower(), str(status)))
        response = self.resolve(responses[str(status)])
        errors = []
        for name, header in response.get("headers", {}).items():
            header = self.resolve(header)
            value = headers.get(name.lower())
            if value is None:
                if header.get("required"):
                    errors.append(f"{where}: header {name} missing")
                continue
            schema = self.resolve(header["schema"])
            typed = int(value) if schema.get("type") == "integer" and value.isdigit() else value
            errors += self.validate(schema, typed, f"{where} header {name}")
        content = response.get("content")
        content_type = headers.get("content-type")
        if content is None:
            if content_type is not None:
                errors.append(f"{where}: Content-Type {content_type!r} not documented")
            if body != "":
                errors.append(f"{where}: body {body!r} but none documented")
            return errors
        if content_type not in content:
            return errors + [f"{where}: Content-Type {content_type!r} is not one of {list(content)}"]
        media = content[content_type]
        if media.get("x-empty-body"):
            if body != "":
                errors.append(f"{where}: body {body!r} but documented empty")
        elif is_json_type(content_type) and not head:
            try:
                value = json.loads(body)
            except ValueError:
                return errors + [f"{where}: body {body!r} is not JSON"]
            if body != json.dumps(value, separators=(",", ":")) + "\n":
                errors.append(f"{where}: body {body[:200]!r} is not compact JSON and a line feed")
            errors += self.validate(media.get("schema", {}), value, where)
            if content_type == PROBLEM and isinstance(value, dict):
                if value.get("status") != status:
                    errors.append(f"{where}: the problem's status {value.get('status')!r} is not the answer's")
                if value.get("type") != "urn:ornika:problem:" + str(value.get("code")):
                    errors.append(f"{where}: the problem's type {value.get('type')!r} does not name its code")
        else:
            errors += self.validate(media.get("schema", {}), body, where)
            if looks_like_json(body) and not self.describes_json(media.get("schema", {})):
                errors.append(f"{where}: the plain-text body {body!r} is JSON, but the description types it as "
                              "a plain string (give it contentMediaType application/json and a contentSchema)")
        return errors

    def describes_json(self, schema):
        """Whether the schema of a plain-text body, or one of its forms, says the text is JSON."""
        schema = self.resolve(schema)
        if schema.get("contentMediaType") == "application/json":
            return True
        return any(self.describes_json(branch) for branch in schema.get("anyOf", []))


def b64(data):
    return base64.b64encode(data).decode()


def is_json_type(content_type):
    media = (content_type or "").split(";")[0].strip()
    return media == "application/json" or media.endswith("+json")


def looks_like_json(text):
    try:
        return isinstance(json.loads(text), (dict, list))
    except ValueError:
        return False


class OpenAPITest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.spec = Description(os.environ["ORNIKA_OPENAPI"])
        cls.service = Service()
        cls.service.plug("tse1", SERIAL)
        cls.faulty_folder = cls.service.plug("tse2", FAULTY)
        try:
            cls.service.start()
            cls.service.wait_for_tses([SERIAL, FAULTY])
        except Exception:
            cls.service.stop()
            raise
        cls.client = cls.service.client()

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.service.stop()
        # CTest shows this only when the test failed.
        print("--- the service's last log lines ---\n" + cls.service.tail())

    # --- helpers ---

    def url(self, path, method, path_values=None, query=None, lenient_query=False, check_path=True):
        """The concrete URL of a documented operation; every value must be a documented parameter.
        Without `check_path`, `path` is a documented path in other letter case."""
        declared = self.spec.parameters(path if check_path else self.documented(path), method)
        path_values = path_values or {}
        query = query or {}
        for name, value in path_values.items():
            self.assertIn(("path", name), declared, f"{path}: path parameter {name} not documented")
            # A value the service takes must be one the description allows.
            errors = self.spec.validate(declared[("path", name)]["schema"], str(value), f"{path} {{{name}}}")
            self.assertEqual(errors, [], "\n".join(errors))
        for name in query:
            self.assertIn(("query", name), declared, f"{method} {path}: query parameter {name} not documented")
        for (place, name), p in declared.items():
            if place == "query" and p.get("required") and name not in query and not lenient_query:
                self.fail(f"{method} {path}: required query parameter {name} not given")
        target = path
        for name, value in path_values.items():
            target = target.replace("{" + name + "}", str(value))
        if "{" in target:
            self.fail(f"{path}: path parameters left: {target}")
        if query:
            target += "?" + "&".join(f"{k}={v}" for k, v in query.items())
        return target

    def documented(self, path):
        return next(p for p in self.spec.doc["paths"] if p.lower() == path.lower())

    def send(self, path, method, path_values=None, query=None, body=None, client=None, auth=True,
             lenient_query=False, suffix="", problem_too=True):
        """The answer to one request, checked against the description; an error answer is asked
        for again in the problem form, which must be documented too and differ from it only in
        its body and Content-Type."""
        target = self.url(path, method, path_values, query, lenient_query)
        if suffix:
            before, _, after = target.partition("?")
            target = before + suffix + ("?" + after if after else "")
        client = client or self.client
        head = method.lower() == "head"
        answer = client.request(method.upper(), target, body=body, auth=auth)
        self.expect_documented(path, method, answer, head=head)
        if problem_too and answer[0] >= 400:
            again = client.request(method.upper(), target, body=body, auth=auth, headers={"Accept": PROBLEM})
            self.expect_same_answer_in_problem_form(path, method, answer, again, head)
        return answer

    def expect_same_answer_in_problem_form(self, path, method, plain, problem, head=False):
        self.expect_documented(path, method, problem, head=head)
        self.assertEqual(problem[0], plain[0])
        self.assertEqual(problem[1].get("content-type"), PROBLEM, problem[2])
        strip = lambda headers: {k: v for k, v in headers.items() if k not in FORM_FIELDS}
        self.assertEqual(strip(problem[1]), strip(plain[1]))

    def problem_code(self, answer):
        self.assertEqual(answer[1].get("content-type"), PROBLEM, answer[2])
        return json.loads(answer[2])["code"]

    def expect_documented(self, path, method, answer, head=False):
        errors = self.spec.check_answer(path, method.lower(), answer, head)
        self.assertEqual(errors, [], "\n".join(errors))

    def lock(self, serial=SERIAL, query=None):
        status, _, body = self.send(API + "/tse/{serialNumber}/lock", "get", {"serialNumber": serial}, query)
        self.assertEqual(status, 200, body)
        return json.loads(body)["data"]

    def unlock(self, token, serial=SERIAL):
        status, _, _ = self.send(API + "/tse/{serialNumber}/{sessionToken}/unlock", "get",
                                 {"serialNumber": serial, "sessionToken": token})
        self.assertEqual(status, 200)

    def session_values(self, token, serial=SERIAL):
        return {"serialNumber": serial, "sessionToken": token}

    def set_faults(self, control):
        with open(os.path.join(self.faulty_folder, "SIM_CONTROL.json"), "w") as f:
            json.dump(control, f)

    # A concrete request for every operation, for the answers every operation shares.
    def sample(self, path, method):
        values = {"serialNumber": SERIAL, "sessionToken": "1", "action": "nothing"}
        needed = {name for place, name in self.spec.parameters(path, method) if place == "path"}
        path_values = {k: v for k, v in values.items() if k in needed}
        query = {}
        declared = self.spec.parameters(path, method)
        if ("query", "offset") in declared:
            query["offset"] = 0
        if ("query", "numblocks") in declared:
            query["numblocks"] = 1
        body = json.dumps({"data": b64(b"x")}) if method == "post" else None
        return path_values, query, body

    # --- the operations ---

    def test_description_is_valid_openapi(self):
        try:
            from openapi_spec_validator import validate
        except ImportError:
            self.skipTest("openapi-spec-validator is not installed")
        validate(self.spec.doc)

    def test_list(self):
        path = API + "/tses"
        status, _, body = self.send(path, "get")
        self.assertEqual(status, 200)
        self.assertEqual(sorted(json.loads(body)), sorted([SERIAL, FAULTY]))

    def test_lock_and_unlock(self):
        lock = API + "/tse/{serialNumber}/lock"
        unlock = API + "/tse/{serialNumber}/{sessionToken}/unlock"
        token = self.lock(SERIAL.upper())
        self.unlock(token)
        # A spent or wrong token is answered the same, and changes nothing.
        for stale in (token, token + 100):
            status, _, body = self.send(unlock, "get", self.session_values(stale))
            self.assertEqual((status, body), (200, ""))
        # A bounded wait for a TSE another session holds runs out; the TSE stays with its holder.
        holder = self.lock()
        try:
            waiter = self.service.client()
            status, _, body = self.send(lock, "get", {"serialNumber": SERIAL}, {"wait": 0}, client=waiter)
            self.assertEqual((status, body), (409, "TSE is busy\n"))
            for wait in ("x", "-1", "3601", ""):
                status, _, body = self.send(lock, "get", {"serialNumber": SERIAL}, {"wait": wait}, client=waiter)
                self.assertEqual((status, body), (500, '{"error":1}\n'), wait)
            waiter.close()
        finally:
            self.unlock(holder)
        token = self.lock(query={"wait": 5})
        self.assertEqual(token, holder + 1)
        self.unlock(token)
        for path, values in ((lock, {"serialNumber": UNKNOWN}),
                             (unlock, {"serialNumber": UNKNOWN, "sessionToken": 1})):
            status, _, body = self.send(path, "get", values)
            self.assertEqual((status, body), (404, "TSE not found\n"))

    def test_lock_with_a_bounded_wait(self):
        """A wait that runs out while another session holds the TSE: 409, the TSE stays with its
        holder; the forms of wait the description gives as accepted and refused."""
        lock = API + "/tse/{serialNumber}/lock"
        parameter = self.spec.parameters(lock, "get")[("query", "wait")]
        token = self.lock()
        try:
            status, _, body = self.send(lock, "get", {"serialNumber": SERIAL}, {"wait": 0})
            self.assertEqual((status, body), (409, "TSE is busy\n"))
            for form in parameter["x-refused"]:
                with self.subTest(form=form):
                    status, _, body = self.send(lock, "get", {"serialNumber": SERIAL}, {"wait": form},
                                                lenient_query=True)
                    self.assertEqual((status, body), (500, '{"error":1}\n'))
        finally:
            self.unlock(token)
        for form in parameter["x-accepted"]:
            with self.subTest(form=form):
                status, _, body = self.send(lock, "get", {"serialNumber": SERIAL}, {"wait": form},
                                            lenient_query=True)
                self.assertEqual(status, 200, body)
                self.unlock(json.loads(body)["data"])

    def test_read_info(self):
        path = API + "/tse/{serialNumber}/{sessionToken}/readInfo"
        token = self.lock()
        status, _, body = self.send(path, "get", self.session_values(token))
        self.assertEqual(status, 200)
        self.assertEqual(len(base64.b64decode(json.loads(body)["data"])), 512)
        for values in ({"serialNumber": UNKNOWN, "sessionToken": token},
                       self.session_values(token + 7)):
            self.assertEqual(self.send(path, "get", values)[0], 404)
        self.unlock(token)
        self.assertEqual(self.send(path, "get", self.session_values(token))[2], "TSE is not locked\n")

        faulty = self.lock(FAULTY)
        self.set_faults({"fail": {"worm_info_read": -2}})
        try:
            status, _, body = self.send(path, "get", self.session_values(faulty, FAULTY))
            self.assertEqual((status, body), (500, '{"error":-2}\n'))
        finally:
            self.set_faults({})
            self.unlock(faulty, FAULTY)

    def test_read_worm_store(self):
        path = API + "/tse/{serialNumber}/{sessionToken}/readWormStore"
        token = self.lock()
        try:
            values = self.session_values(token)
            status, _, body = self.send(path, "get", values, {"offset": 3, "numblocks": 2})
            self.assertEqual(status, 200)
            self.assertEqual(len(base64.b64decode(json.loads(body)["data"])), 1024)
            refused = [({"offset": 0, "numblocks": "abc"}, '{"error":1}\n'),
                       ({"offset": 0, "numblocks": 32769}, '{"error":1}\n'),
                       ({"offset": 0, "numblocks": 0}, "\n"),
                       ({"offset": 64 * 1024 * 1024, "numblocks": 1}, '{"error":1}\n')]
            for query, expected in refused:
                status, _, body = self.send(path, "get", values, query)
                self.assertEqual((status, body), (500, expected), query)
            status, _, body = self.send(path, "get", values, {"numblocks": 1}, lenient_query=True)
            self.assertEqual((status, body), (500, '{"error":1}\n'))
            self.assertEqual(self.send(path, "get", {"serialNumber": UNKNOWN, "sessionToken": token},
                                       {"offset": 0, "numblocks": 1})[0], 404)
        finally:
            self.unlock(token)
        faulty = self.lock(FAULTY)
        self.set_faults({"fail": {"readWormStore": 5}})
        try:
            status, _, body = self.send(path, "get", self.session_values(faulty, FAULTY),
                                        {"offset": 0, "numblocks": 1})
            self.assertEqual((status, body), (500, '{"error":5}\n'))
        finally:
            self.set_faults({})
            self.unlock(faulty, FAULTY)

    def test_write_worm_store(self):
        path = API + "/tse/{serialNumber}/{sessionToken}/writeWormStore"
        read = API + "/tse/{serialNumber}/{sessionToken}/readWormStore"
        token = self.lock()
        try:
            values = self.session_values(token)
            status, headers, body = self.send(path, "post", values, {"offset": 5},
                                              json.dumps({"Data": b64(b"Hello, TSE!")}))
            self.assertEqual((status, body, headers.get("content-type")), (200, "", "application/json"))
            _, _, body = self.send(read, "get", values, {"offset": 0, "numblocks": 1})
            self.assertEqual(base64.b64decode(json.loads(body)["data"])[:16], b"\0" * 5 + b"Hello, TSE!")
            refused = [({"offset": 0}, "not json", '{"error":1}\n'),
                       ({"offset": 0}, '{"data":"AQID"x}', '{"error":1}\n'),
                       ({"offset": 0}, '{"data":"AQI"}', '{"error":1}\n'),
                       ({"offset": "x"}, '{"data":"AQID"}', '{"error":1}\n'),
                       ({"offset": 0}, '{"data":""}', "\n"),
                       ({"offset": 0}, "{}", "\n")]
            for query, request, expected in refused:
                status, _, body = self.send(path, "post", values, query, request)
                self.assertEqual((status, body), (500, expected), request)
            status, _, body = self.send(path, "post", values, {}, '{"data":"AQID"}', lenient_query=True)
            self.assertEqual((status, body), (500, '{"error":1}\n'))
            self.assertEqual(self.send(path, "post", {"serialNumber": SERIAL, "sessionToken": token + 1},
                                       {"offset": 0}, '{"data":"AQID"}')[2], "Session token not valid\n")
        finally:
            self.unlock(token)
        faulty = self.lock(FAULTY)
        self.set_faults({"fail": {"writeWormStore": 4}})
        try:
            status, _, body = self.send(path, "post", self.session_values(faulty, FAULTY), {"offset": 0},
                                        '{"data":"AQID"}')
            self.assertEqual((status, body), (500, '{"error":4}\n'))
        finally:
            self.set_faults({})
            self.unlock(faulty, FAULTY)

    def test_send_command(self):
        path = API + "/tse/{serialNumber}/{sessionToken}/sendCommand"
        token = self.lock()
        try:
            values = self.session_values(token)
            status, _, body = self.send(path, "post", values, body='{"data":"AQIDBA=="}')
            self.assertEqual((status, body), (200, '{"data":"AQIDBA=="}\n'))
            refused = [("[]", '{"error":1}\n'),
                       ('{"data":"AQIDBA"}', '{"error":1}\n'),
                       (json.dumps({"data": b64(b"x" * 65536)}), '{"error":1}\n'),
                       ('{"data":""}', "\n")]
            for request, expected in refused:
                status, _, body = self.send(path, "post", values, body=request)
                self.assertEqual((status, body), (500, expected), request[:40])
            self.assertEqual(self.send(path, "post", {"serialNumber": UNKNOWN, "sessionToken": token},
                                       body='{"data":"AQID"}')[0], 404)
        finally:
            self.unlock(token)
        faulty = self.lock(FAULTY)
        self.set_faults({"fail": {"sendCommandWithLength": 9}})
        try:
            status, _, body = self.send(path, "post", self.session_values(faulty, FAULTY), body='{"data":"AQID"}')
            self.assertEqual((status, body), (500, '{"error":9}\n'))
        finally:
            self.set_faults({})
            self.unlock(faulty, FAULTY)

    def test_unknown_actions(self):
        path = API + "/tse/{serialNumber}/{sessionToken}/{action}"
        token = self.lock()
        try:
            for known in (API + "/tse/{serialNumber}/{sessionToken}/writeWormStore",
                          API + "/tse/{serialNumber}/{sessionToken}/sendCommand"):
                status, _, body = self.send(known, "get", self.session_values(token))
                self.assertEqual((status, body), (404, "\n"), known)
            # What the description calls unknown is unknown ("lock" after a token too)...
            for action in ("nothing", "lock", "read"):
                status, _, body = self.send(path, "get", dict(self.session_values(token), action=action))
                self.assertEqual((status, body), (404, "\n"), action)
            # ...and each word it excludes is an action, redirected from other letter case.
            action = self.spec.parameters(path, "get")[("path", "action")]
            for word in action["schema"]["not"]["enum"]:
                with self.subTest(word=word):
                    target = self.url(path, "get", dict(self.session_values(token), action="x"))[:-1]
                    answer = self.client.request("GET", target + word.swapcase())
                    self.expect_documented(path, "get", answer)
                    self.assertEqual((answer[0], answer[1].get("location")), (301, target + word))
        finally:
            self.unlock(token)

    def test_answers_every_operation_shares(self):
        """Every path answers GET, POST, HEAD and OPTIONS, and every such answer is documented:
        the router's answers (405, OPTIONS) before authentication, and for the authenticated
        operations 401 without credentials, 429 from a guessing address, and the redirects of a
        path in other letter case or with a trailing slash."""
        guesser = self.service.client(token="000000", source=THROTTLED_SOURCE)
        for _ in range(10):
            self.assertEqual(guesser.request("GET", API + "/tses")[0], 401)
        throttled = self.service.client(source=THROTTLED_SOURCE)
        for path, item in self.spec.doc["paths"].items():
            self.assertEqual({m for m in item if m != "parameters"}, {"get", "post", "head", "options"},
                             f"{path}: every method the service answers is documented")
        for number, (path, method, op) in enumerate(self.spec.operations()):
            with self.subTest(path=path, method=method):
                # Each operation's requests without credentials come from an address of their
                # own, which they cannot get throttled.
                anonymous = self.service.client(source=f"{ANONYMOUS_SOURCE_PREFIX}{number + 1}")
                path_values, query, body = self.sample(path, method)
                if op.get("security") == []:
                    answer = self.send(path, method, path_values, query, body, auth=False)
                    self.assertIn(answer[0], (200, 405))
                    continue
                self.assertEqual(self.send(path, method, path_values, query, body, client=anonymous,
                                           auth=False)[0], 401)
                self.assertEqual(self.send(path, method, path_values, query, body, client=throttled)[0], 429)
                # ".../lock/" is the lock itself (an empty action after the token "lock"): only
                # the letter case is tried there. Every fixed segment, the action included, is
                # tried in other letter case on its own.
                target = self.url(path, method, path_values, query)
                variants = [target.replace(API, API.upper())]
                segments = path.split("/")
                for i, segment in enumerate(segments):
                    if segment and not segment.startswith("{") and segment.swapcase() != segment:
                        variant = "/".join(segments[:i] + [segment.swapcase()] + segments[i + 1:])
                        variants.append(self.url(variant, method, path_values, query, check_path=False))
                if not path.endswith("/lock"):
                    variants.append(target.replace("?", "/?") if "?" in target else target + "/")
                for variant in variants:
                    answer = self.client.request(method.upper(), variant, body=body)
                    self.expect_documented(path, method, answer)
                    self.assertIn(answer[0], (301, 307), variant)
                    self.assertEqual(answer[1]["location"], target)

    def raw(self, path, method, head_fields, body="", problem=False):
        """One request over a connection of its own, as written (for answers a client library
        would not let through)."""
        path_values, query, _ = self.sample(path, method)
        target = self.url(path, method, path_values, query)
        accept = f"Accept: {PROBLEM}\r\n" if problem else ""
        return raw_request(self.service.port, f"{method.upper()} {target} HTTP/1.1\r\nHost: localhost\r\n"
                                              f"{accept}{head_fields}\r\n{body}")

    def test_oversized_and_malformed_requests(self):
        """Every operation documents 400 and 413, and is answered so: a head above 16 KiB, a
        body above 16 MiB (in the problem form too, once the head was read), a bad
        Content-Length."""
        limit = self.spec.doc["info"]["x-limits"]
        for path, method, op in self.spec.operations():
            with self.subTest(path=path, method=method):
                self.assertTrue({"400", "413"} <= set(op["responses"]), "400 and 413 answer any operation")
                head = method == "head"
                pad = "X-Pad: " + "p" * limit["maxRequestHeadBytes"] + "\r\n"
                answer = self.raw(path, method, pad)
                self.expect_documented(path, method, answer)
                self.assertEqual(answer[0], 413)
                # These answers come before the method is known to the handler: a HEAD request
                # gets their body too.
                for problem in (False, True):
                    length = f"Content-Length: {limit['maxRequestBodyBytes'] + 1}\r\n"
                    answer = self.raw(path, method, length, "{", problem)
                    self.expect_documented(path, method, answer)
                    self.assertEqual(answer[0], 413)
                    answer = self.raw(path, method, "Content-Length: x\r\n", "", problem)
                    self.expect_documented(path, method, answer)
                    self.assertEqual(answer[0], 400)
                    if problem:
                        self.assertEqual(self.problem_code(answer), "bad-request")

    def test_limits_are_the_services(self):
        """The limits the description gives are those the running service reports and keeps."""
        status_path = API + "/status"
        status, _, body = self.send(status_path, "get")
        self.assertEqual(status, 200)
        served = json.loads(body)["limits"]
        documented = self.spec.doc["info"]["x-limits"]
        self.assertEqual(documented, served)
        numblocks = self.spec.parameters(API + "/tse/{serialNumber}/{sessionToken}/readWormStore", "get")
        self.assertEqual(numblocks[("query", "numblocks")]["schema"]["maximum"], served["maxBlocksPerRead"])
        write = API + "/tse/{serialNumber}/{sessionToken}/writeWormStore"
        command = API + "/tse/{serialNumber}/{sessionToken}/sendCommand"
        # Every figure the texts give for a limit is the service's.
        self.assertIn(f"{served['maxWriteBytes']:,}", self.spec.operation(write, "post")["requestBody"]["description"])
        self.assertIn(f"{served['maxCommandBytes']:,}", self.spec.operation(command, "post")["summary"])
        text = open(os.environ["ORNIKA_OPENAPI"]).read()
        for figure in re.findall(r"\b1\d,\d{3},\d{3}\b", text):
            self.assertIn(figure, (f"{served['maxWriteBytes']:,}", f"{served['maxWriteBytes'] + 1:,}",
                                   f"{served['maxRequestBodyBytes']:,}"), "a figure of a limit the service has not")
        # The largest write passes, one byte more is refused as soon as the head is read (on the
        # second TSE, whose store the other tests leave alone where this writes).
        token = self.lock(FAULTY)
        try:
            values = self.session_values(token, FAULTY)
            largest = json.dumps({"data": b64(b"\x07" * served["maxWriteBytes"])}, separators=(",", ":"))
            self.assertEqual(self.send(write, "post", values, {"offset": 0}, largest)[0], 200)
            target = self.url(write, "post", values, {"offset": 0})
            over = len(json.dumps({"data": b64(b"\x07" * (served["maxWriteBytes"] + 1))}, separators=(",", ":")))
            for problem in (False, True):
                answer = raw_request(self.service.port, f"POST {target} HTTP/1.1\r\nHost: localhost\r\n"
                                     f"Authorization: Basic {b64(('ornika:' + self.service.token).encode())}\r\n"
                                     + (f"Accept: {PROBLEM}\r\n" if problem else "") +
                                     f"Content-Length: {over}\r\n\r\n{{")
                self.expect_documented(write, "post", answer)
                self.assertEqual(answer[0], 413)
            longest = json.dumps({"data": b64(b"c" * served["maxCommandBytes"])})
            self.assertEqual(self.send(command, "post", values, body=longest)[0], 200)
        finally:
            self.unlock(token, FAULTY)

    def test_status_tells_whether_a_session_holds_the_tse(self):
        path = API + "/status"

        def tse_status():
            status, _, body = self.send(path, "get")
            self.assertEqual(status, 200)
            return {t["serialNumber"]: t for t in json.loads(body)["tses"]}

        self.assertEqual(set(tse_status()), {SERIAL, FAULTY})
        token = self.lock()
        try:
            held = tse_status()[SERIAL]
            self.assertTrue(held["locked"])
            self.assertTrue(0 < held["sessionTimeLeftMs"] <= self.spec.doc["info"]["x-limits"]["sessionTimeoutMs"])
        finally:
            self.unlock(token)
        self.assertEqual(tse_status()[SERIAL], {"serialNumber": SERIAL, "locked": False, "sessionTimeLeftMs": None,
                                                "lockWaiters": 0})

    def test_a_session_that_ended_is_told_apart_however_it_ended(self):
        """The last session's token, and an earlier one once another session holds the TSE, are
        both a session that ended; a token that never named one is not."""
        path = API + "/tse/{serialNumber}/{sessionToken}/readInfo"
        first = self.lock()
        self.unlock(first)
        cases = [(first, "TSE is not locked\n", "session-ended"),
                 (first + 50, "Session token not valid\n", "session-token-invalid")]
        for token, text, code in cases:
            self.assert_refused(path, token, text, code)
        second = self.lock()
        try:
            self.assertEqual(second, first + 1)
            self.assert_refused(path, first, "Session token not valid\n", "session-ended")
            self.assert_refused(path, second + 1, "Session token not valid\n", "session-token-invalid")
        finally:
            self.unlock(second)
        status, _, _ = self.send(API + "/tse/{serialNumber}/lock", "get", {"serialNumber": UNKNOWN})
        self.assertEqual(status, 404)

    def assert_refused(self, path, token, text, code):
        values = self.session_values(token)
        status, _, body = self.send(path, "get", values)
        self.assertEqual((status, body), (404, text))
        problem = self.client.request("GET", self.url(path, "get", values), headers={"Accept": PROBLEM})
        self.assertEqual(self.problem_code(problem), code, token)

    def test_offset_and_numblocks_forms(self):
        """The forms the description gives as accepted are accepted, those it gives as refused
        are refused, for offset (both operations) and numblocks."""
        read = API + "/tse/{serialNumber}/{sessionToken}/readWormStore"
        write = API + "/tse/{serialNumber}/{sessionToken}/writeWormStore"
        # On the second TSE, whose store the other tests leave alone where these write.
        token = self.lock(FAULTY)
        try:
            values = self.session_values(token, FAULTY)
            for path, method, name, other in ((read, "get", "offset", {"numblocks": 1}),
                                              (write, "post", "offset", {}),
                                              (read, "get", "numblocks", {"offset": 0})):
                parameter = self.spec.parameters(path, method)[("query", name)]
                body = '{"data":"AQID"}' if method == "post" else None
                for form, accepted in [(f, True) for f in parameter["x-accepted"]] + \
                                      [(f, False) for f in parameter["x-refused"]]:
                    with self.subTest(path=path, name=name, form=form):
                        query = dict(other, **{name: form})
                        status, _, answer = self.send(path, method, values, query, body)
                        self.assertEqual((status, answer) if not accepted else status,
                                         (500, '{"error":1}\n') if not accepted else 200)
        finally:
            self.unlock(token, FAULTY)

    def test_patterns_cope_with_the_largest_read(self):
        """A 32,768-block read is described truthfully, and every pattern of the description can
        be checked against it by a JavaScript regular expression engine, as validators run them."""
        path = API + "/tse/{serialNumber}/{sessionToken}/readWormStore"
        limit = self.spec.doc["info"]["x-limits"]["maxBlocksPerRead"]
        token = self.lock()
        try:
            status, _, body = self.send(path, "get", self.session_values(token), {"offset": 0, "numblocks": limit})
        finally:
            self.unlock(token)
        self.assertEqual(status, 200)
        data = json.loads(body)["data"]
        node = shutil.which("node") or shutil.which("nodejs")
        if node is None:
            self.skipTest("Node.js is not installed (scripts/install-deps.sh installs it)")
        patterns = sorted(set(re.findall(r'pattern: "((?:[^"\\]|\\.)*)"', open(os.environ["ORNIKA_OPENAPI"]).read())))
        patterns = [json.loads('"' + p + '"') for p in patterns]
        script = ("const [patterns, value] = JSON.parse(require('fs').readFileSync(0, 'utf8'));"
                  "for (const p of patterns) { try { new RegExp(p, 'u').test(value); }"
                  " catch (e) { console.log(p + ': ' + e.message); process.exitCode = 1; } }")
        run = subprocess.run([node, "-e", script], input=json.dumps([patterns, data]), capture_output=True,
                             text=True, timeout=120)
        self.assertEqual(run.returncode, 0, "patterns a JavaScript engine cannot run on a legal answer:\n"
                         + run.stdout + run.stderr)

    def test_documents_count_the_session_time_out_as_the_service_does(self):
        """A session lapses 30 s after its last operation that reached the TSE, not after any
        request: no document says otherwise."""
        root = os.path.dirname(os.path.dirname(os.environ["ORNIKA_OPENAPI"]))
        for name in ("README.md", "docs/API.md", "docs/openapi.yaml"):
            text = " ".join(open(os.path.join(root, name)).read().split())
            with self.subTest(document=name):
                self.assertNotRegex(text, r"(lapses|ends)[^.]{0,40}after its last request(?! that reached)")

    def test_zz_every_documented_answer_was_seen(self):
        """Runs last (unittest orders by name): what the description promises, the service sent."""
        missing = [f"{m.upper()} {p} {s}" for p, m, op in self.spec.operations() for s in op["responses"]
                   if (p, m, s) not in self.spec.covered and s not in NOT_DRIVEN]
        self.assertEqual(missing, [], "documented answers that no request produced")
        codes = set(self.spec.doc["components"]["schemas"]["Problem"]["properties"]["code"]["enum"])
        seen = set().union(*self.spec.seen_values.values()) if self.spec.seen_values else set()
        self.assertEqual(codes - seen - set(CODES_NOT_DRIVEN), set(), "documented problem codes never sent")
        for p, m, op in self.spec.operations():
            for s, response in op["responses"].items():
                for media in (self.spec.resolve(response).get("content") or {}).values():
                    self.check_variants_seen(media.get("schema", {}), f"{m.upper()} {p} {s}")

    def check_variants_seen(self, schema, where, exempt=frozenset()):
        schema = self.spec.resolve(schema)
        for branch in schema.get("allOf", []):
            self.check_variants_seen(branch, where)
        if "properties" in schema and "code" in schema["properties"]:
            self.check_variants_seen(schema["properties"]["code"], where, exempt=set(CODES_NOT_DRIVEN))
        if "enum" in schema:
            unseen = set(schema["enum"]) - self.spec.seen_values.get(id(schema), set()) - exempt
            self.assertEqual(unseen, set(), f"{where}: documented texts never sent")
        if "anyOf" in schema:
            unseen = set(range(len(schema["anyOf"]))) - self.spec.seen_branches.get(id(schema), set())
            self.assertEqual(unseen, set(), f"{where}: documented forms never sent")


def raw_request(port, text):
    """Sends `text` over a new TLS connection and reads the answer up to the connection's end."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    with socket.create_connection(("127.0.0.1", port), timeout=30) as tcp:
        with context.wrap_socket(tcp) as tls:
            tls.sendall(text.encode())
            data = b""
            try:
                while chunk := tls.recv(65536):
                    data += chunk
            except (ssl.SSLError, ConnectionResetError):
                pass
    head, _, body = data.decode("utf-8", "replace").partition("\r\n\r\n")
    lines = head.split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return int(lines[0].split()[1]), headers, body


if __name__ == "__main__":
    unittest.main(verbosity=2)
