"""Helpers that run the real client under Xvfb against a local test site."""
