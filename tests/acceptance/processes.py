"""Helper processes of the acceptance run."""
import subprocess


def stop(process, timeout=5):
    """Asks a helper to end, and ends it if it does not."""
    process.terminate()
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=timeout)
