-- wrk: every request a POST with the body in WRK_BODY (the Authorization header comes with -H).
wrk.method = "POST"
wrk.body = os.getenv("WRK_BODY")
wrk.headers["Content-Type"] = "application/json"
