"""A worker process for test_killed_worker: takes one job and hangs in it until it is killed ("killed"), or shuts
down gracefully from another thread once the job is running ("graceful").

    python killed_worker_child.py <database-url> <table-prefix> <marker-file> killed|graceful
"""

import sys
import threading
import time

import tavrin
from tavrin import ActiveJob

url, prefix, marker, ending = sys.argv[1:5]
running = threading.Event()


class Slow(ActiveJob):
    def perform(self, label):
        running.set()
        with open(marker, "w") as started:
            started.write(label)
        time.sleep(600)


tv = tavrin.Tavrin(url, table_name_prefix=prefix, worker_polling_interval=0.05, shutdown_timeout=1)
tv.register_job_class(Slow)
if ending == "graceful":
    threading.Thread(target=lambda: running.wait() and tv.graceful_shutdown(), daemon=True).start()
tv.spawn_job_claim_poller()
tv.pick_job().perform()
