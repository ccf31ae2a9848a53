"""Reference signer: botocore's S3 Signature V4 of the requests described in a JSON file.

Usage: botocore_sign.py <cases.json>; each case has name, method, host, bucket (set for path
style), key, query (list of [name, value]), copy_source (bucket/key or absent), region, key_id,
secret, timestamp. Prints a JSON object: name -> {"canonical": ..., "signature": ...}. Paths,
queries and the copy source are encoded the way botocore's own request serializer does.
"""

import json
import sys

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.config import Config
from botocore.credentials import Credentials
from botocore.handlers import _quote_source_header
from botocore.utils import percent_encode


def sign(case):
    path = "/" + (case["bucket"] + "/" if case.get("bucket") else "") + percent_encode(case["key"], safe="/~")
    if case.get("bucket") and not case["key"]:
        path = "/" + case["bucket"]
    url = "https://" + case["host"] + path
    if case["query"]:
        url += "?" + "&".join(percent_encode(n) + "=" + percent_encode(v) for n, v in case["query"])
    headers = {}
    if case.get("copy_source"):
        headers["x-amz-copy-source"] = _quote_source_header(case["copy_source"])
    request = AWSRequest(method=case["method"], url=url, headers=headers, data=case.get("body", "").encode())
    request.context["client_config"] = Config(s3={"payload_signing_enabled": False})
    request.context["timestamp"] = case["timestamp"]
    auth = S3SigV4Auth(Credentials(case["key_id"], case["secret"]), "s3", case["region"])
    auth._modify_request_before_signing(request)
    canonical = auth.canonical_request(request)
    signature = auth.signature(auth.string_to_sign(request, canonical), request)
    return {"canonical": canonical, "signature": signature}


def main():
    with open(sys.argv[1], encoding="utf-8") as file:
        cases = json.load(file)
    print(json.dumps({case["name"]: sign(case) for case in cases}))


if __name__ == "__main__":
    main()
