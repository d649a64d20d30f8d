#!/usr/bin/env python3
"""A stand-in for the hosted listen service on 127.0.0.1: prints its port, then answers by the
first path segment: /ok (checks the request and describes it), /s401, /redirect (to a second
server given as argv[1], which must hear nothing), /stall, /big (an oversized body), /nomodel."""
import base64, http.server, json, sys, time

class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, body, extra=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        for k, v in extra:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length)
        mode = self.path.split("/")[1]
        if mode == "s401":
            return self.reply(401, "no")
        if mode == "redirect":
            return self.reply(307, "", [("Location", sys.argv[1] + "/ok/v1/listen")])
        if mode == "stall":
            time.sleep(5)
            return self.reply(200, "{}")
        if mode == "big":
            return self.reply(200, "x" * (17 << 20))
        if mode == "nomodel":
            return self.reply(200, json.dumps({"answer": "a"}))
        names = [k.lower() for k in self.headers.keys()]
        problems = []
        if names.index("authorization") > names.index("content-type"):
            problems.append("header order")
        if self.headers["Authorization"] != "Bearer test-key":
            problems.append("authorization")
        if self.headers["Content-Type"] != "application/json":
            problems.append("content type")
        body = json.loads(raw, object_pairs_hook=list)
        keys = [k for k, _ in body]
        clips = dict(body)["clips"]
        labels = []
        for clip in clips:
            if [k for k, _ in clip] != ["audio_b64", "label"]:
                problems.append("clip keys")
            wav = base64.b64decode(dict(clip)["audio_b64"], validate=True)
            if wav[:4] != b"RIFF" or wav[8:12] != b"WAVE":
                problems.append("not wav")
            labels.append(dict(clip)["label"])
        answer = "path=%s keys=%s labels=%s problems=%s" % (self.path, ",".join(keys), ",".join(labels),
                                                             ",".join(problems) or "none")
        self.reply(200, json.dumps({"answer": answer, "model": "served-model", "extra": 1}))

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
