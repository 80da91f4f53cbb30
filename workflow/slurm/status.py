#!/usr/bin/env python3
"""Snakemake cluster-status script: prints running, success or failed for a Slurm job id.

Asks scontrol (which keeps finished jobs for MinJobAge seconds), then sacct where
accounting is set up. A job that neither knows about is reported failed: never a failure
taken for success (scontrol keeps a finished job for 300 seconds by default, and
Snakemake asks every few seconds).
"""
import subprocess
import sys

RUNNING = {"PENDING", "RUNNING", "CONFIGURING", "COMPLETING", "REQUEUED", "RESIZING", "SUSPENDED", "STAGE_OUT"}


def state_from_scontrol(job):
    out = subprocess.run(["scontrol", "show", "job", "-o", job], capture_output=True, text=True)
    if out.returncode != 0:
        return None
    for field in out.stdout.split():
        if field.startswith("JobState="):
            return field.split("=", 1)[1]
    return None


def state_from_sacct(job):
    out = subprocess.run(["sacct", "-j", job, "-X", "-n", "-P", "-o", "State"], capture_output=True, text=True)
    if out.returncode != 0 or not out.stdout.strip():
        return None
    return out.stdout.split()[0]


def main():
    job = sys.argv[1].strip()
    state = state_from_scontrol(job) or state_from_sacct(job)
    if state == "COMPLETED":
        print("success")
    elif state in RUNNING:
        print("running")
    else:
        print("failed")


if __name__ == "__main__":
    main()
