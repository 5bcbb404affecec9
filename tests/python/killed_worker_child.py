"""A worker process for test_killed_worker: takes one job and hangs in it until it is killed.

    python killed_worker_child.py <database-url> <table-prefix> <marker-file>
"""

import sys
import time

import tavrin
from tavrin import ActiveJob

url, prefix, marker = sys.argv[1:4]


class Slow(ActiveJob):
    def perform(self, label):
        with open(marker, "w") as started:
            started.write(label)
        time.sleep(600)


tv = tavrin.Tavrin(url, table_name_prefix=prefix, worker_polling_interval=0.05)
tv.register_job_class(Slow)
tv.spawn_job_claim_poller()
tv.pick_job().perform()
